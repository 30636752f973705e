import { buildAgentTree, type TreeNode } from "../core/agentTree";
import type { ScreenProps } from "../core/screenTable";
import { useSessions } from "../core/sessions";
import { STYLE_CLASSES, agentRole, agentStatus } from "../core/status";
import { useAppState } from "../core/storeContext";
import { NOTE_CLASS, PAGE_TITLE_CLASS } from "../core/uiClasses";

// Each screen arrives with its own issue; until then these show the shell's data so the
// navigation, the store and the event stream can be seen working.

function Placeholder({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <section aria-label={title} className="flex h-full flex-col gap-4 overflow-auto p-s4">
      <h1 className={PAGE_TITLE_CLASS}>{title}</h1>
      {children}
    </section>
  );
}

function AgentRows({ node, depth }: { node: TreeNode; depth: number }) {
  const workspaces = useAppState((s) => s.workspaces);
  const alive = useAppState((s) => s.alive[node.agent.id]);
  const look = agentStatus(node.agent, node.workspace, alive);
  return (
    <>
      <li style={{ paddingLeft: depth * 16 }} className="flex gap-3 text-sm" data-testid={`agent-${node.agent.id}`}>
        <span className="text-ink">{agentRole(workspaces, node.agent.id)}</span>
        <span className={STYLE_CLASSES[look.style]}>
          {look.glyph} {look.label}
        </span>
      </li>
      {node.children.map((child) => (
        <AgentRows key={child.agent.id} node={child} depth={depth + 1} />
      ))}
    </>
  );
}

export function SessionPlaceholder({ route }: ScreenProps) {
  const { find, hidden } = useSessions();
  const workspaces = useAppState((s) => s.workspaces);
  if (route.screen !== "session") return null;
  const session = find(route.root);
  const tree = buildAgentTree(workspaces, route.root, hidden);
  return (
    <Placeholder title={session?.name || route.root}>
      <p className="font-mono text-[13px] text-ink-3">{route.repo}</p>
      {tree ? (
        <ul className="flex flex-col gap-1">
          <AgentRows node={tree} depth={0} />
        </ul>
      ) : (
        <p className={NOTE_CLASS}>This session has no agent running.</p>
      )}
    </Placeholder>
  );
}

export function NewSessionPlaceholder() {
  const { repos } = useSessions();
  return (
    <Placeholder title="New session">
      <ul className="text-sm text-ink-2">
        {(repos ?? []).map((repo) => (
          <li key={repo.repo_root}>
            {repo.name} <span className="font-mono text-ink-3">{repo.repo_root}</span>
          </li>
        ))}
      </ul>
    </Placeholder>
  );
}

export function InboxPlaceholder() {
  const inbox = useAppState((s) => s.inbox);
  return (
    <Placeholder title="Inbox">
      {inbox.length === 0 ? (
        <p className="text-ink-3">Nothing waits on you.</p>
      ) : (
        <ul className="flex flex-col gap-1 text-sm">
          {inbox.map((item) => (
            <li key={item.id} data-testid="inbox-item">
              {String(item.title ?? item.kind ?? item.id)}
            </li>
          ))}
        </ul>
      )}
    </Placeholder>
  );
}

export const KnowledgePlaceholder = () => <Placeholder title="Knowledge" />;
export const AgentsPlaceholder = () => <Placeholder title="Agents" />;
export const SettingsPlaceholder = () => <Placeholder title="Settings" />;
export const AccountPlaceholder = () => <Placeholder title="Account" />;
