import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { forestOf } from "../../core/agentForest";
import { agentAge, findTreeNode, sessionMembers, treeAgentIds, type TreeNode } from "../../core/agentTree";
import type { Agent, DaemonClient } from "../../core/daemonClient";
import { PreflightPanel } from "../../ui/PreflightPanel";
import { usePrReadiness } from "../../core/readiness";
import { useResumeSession, type Notice, type ResumeState } from "../../core/resume";
import type { ScreenProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import type { AppStore } from "../../core/store";
import { STYLE_CLASSES, agentRole, agentStatus, countWorking, isParked, itemsOfAgents, providerLabel } from "../../core/status";
import { useAppState } from "../../core/storeContext";
import { BUTTON_CLASS, CARD_CLASS, PASS_BUTTON_CLASS } from "../../ui/uiClasses";
import { AgentSurface, type PreflightPanelProps, type SurfaceAgent } from "../../terminal";
import { AgentMenu, SessionMenu, closeSessionLabel, type CloseAction } from "./menus";
import { ReviewSheet } from "./ReviewSheet";

function surfaceAgent(agent: Agent): SurfaceAgent {
  const text = (value: unknown) => (typeof value === "string" ? value : null);
  return {
    id: agent.id,
    provider: String(agent.provider ?? ""),
    status: String(agent.status ?? ""),
    ...(typeof agent.locked === "string" ? { locked: agent.locked } : {}),
    window: text(agent.window),
    tmux_server: text(agent.tmux_server),
    ...(typeof agent.reported === "boolean" ? { reported: agent.reported } : {}),
  };
}

/** The surface's preflight slot, filled with the card that settles each item. */
function SurfacePreflight({ preflight, refresh, launch, launchLabel, repo }: PreflightPanelProps) {
  // The surface stays dark in both themes; the card brings the page's own colours with it.
  return (
    <div className={`${CARD_CLASS} m-s3 max-w-[38rem] p-s3 text-ink`}>
      <PreflightPanel preflight={preflight} onRefresh={refresh} onLaunch={launch} launchLabel={launchLabel} repo={repo} />
    </div>
  );
}

const DIALOG_SELECTOR = '[role="dialog"], [role="alertdialog"], dialog[open]';

export function SessionBar({
  client,
  root,
  repo,
  node,
  alive,
  sessionStatus,
  sessionName,
  paused,
  reload,
  refresh,
  resume,
  onSelectAgent,
  onOpen,
  closeAction,
}: {
  client: DaemonClient;
  root: string;
  repo: string;
  node: TreeNode | null;
  alive: boolean | undefined;
  sessionStatus: string | null;
  sessionName: string | null;
  paused: boolean;
  reload: () => Promise<void>;
  refresh: () => Promise<void>;
  resume: ResumeState;
  onSelectAgent: (agent: string) => void;
  onOpen: (root: string, repo: string) => void;
  closeAction?: CloseAction;
}) {
  const [pausing, setPausing] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const workspaces = useAppState((s) => s.workspaces);
  // The last node shown, so a result stays on screen after its agent left the tree.
  const [kept, setKept] = useState<TreeNode | null>(node);
  if (node && node !== kept) setKept(node);

  const look = node
    ? agentStatus(node.agent, node.workspace, alive)
    : { glyph: "‖", label: sessionStatus ?? "paused", style: "dim" as const };
  const role = node && node.agent.id !== root ? agentRole(workspaces, node.agent.id) : sessionName || "supervisor";
  const title = `${node ? providerLabel(String(node.agent.provider ?? "")) : "Session"} · ${role}`;
  const age = look.style !== "dim" && node ? agentAge(typeof node.agent.status_since === "number" ? node.agent.status_since : null) : null;

  const pause = async () => {
    setPausing(true);
    try {
      const answer = (await client.pauseSession(root)) as { paused?: unknown };
      const ids = Array.isArray(answer?.paused) ? answer.paused.map(String) : [];
      setNotice({ text: ids.length > 0 ? `Paused ${ids.join(", ")}.` : "Nothing was running.", failed: false });
    } catch (reason) {
      setNotice({ text: reason instanceof Error ? reason.message : String(reason), failed: true });
    } finally {
      setPausing(false);
    }
    await reload().catch(() => undefined);
  };

  return (
    <header data-testid="session-bar" className="flex flex-col border-b border-line px-4 py-2">
      <div className="flex items-center gap-3">
        <h1 data-testid="surface-title" title={title} className="min-w-0 truncate text-[15px] font-semibold">
          {title}
        </h1>
        {node && (
          <span data-testid="agent-id" title={String(node.workspace.branch ?? "")} className="hidden min-w-0 shrink-[2] truncate font-mono text-xs text-ink-3 sm:inline">
            {node.agent.id}
          </span>
        )}
        <span data-testid="session-status" className="flex flex-none items-center gap-1 whitespace-nowrap text-xs">
          <span className={STYLE_CLASSES[look.style]}>{look.glyph}</span>
          <span className={look.style === "alert" ? "text-sap" : "text-ink-2"}>{look.label}</span>
          {age && <span className="text-ink-3">· {age}</span>}
        </span>
        <span className="flex-1" />
        {paused ? (
          <button type="button" className={PASS_BUTTON_CLASS} disabled={resume.busy} onClick={() => void resume.resume()}>
            Continue
          </button>
        ) : (
          <button type="button" className={BUTTON_CLASS} disabled={pausing} onClick={() => void pause()}>
            Pause
          </button>
        )}
        {kept ? (
          <AgentMenu
            client={client}
            agent={kept.agent}
            workspace={kept.workspace}
            gone={node === null}
            root={root}
            repo={repo}
            refresh={refresh}
            onSelectAgent={onSelectAgent}
            onOpenSession={onOpen}
            closeAction={closeAction}
          />
        ) : (
          closeAction && <SessionMenu closeAction={closeAction} />
        )}
      </div>
      {notice && <p className={`text-xs ${notice.failed ? "text-sap" : "text-ink-2"}`}>{notice.text}</p>}
    </header>
  );
}

export interface SessionScreenProps {
  client: DaemonClient;
  root: string;
  repo: string;
  refresh: () => Promise<void>;
  store: AppStore;
  agent: string;
  sheet: { kind: string } | null;
  onSelect: (agent: string, sheet?: { kind: string }) => void;
  openUrl: (url: string) => Promise<void>;
  onOpen: (root: string, repo: string, agent?: string, sheet?: { kind: string }) => void;
  onCloseSession?: (root: string) => void;
}

function useTerminalFocus(screen: React.RefObject<HTMLElement | null>, active: boolean, deps: unknown[]) {
  useEffect(() => {
    const element = screen.current;
    if (!active || !element) return;
    const tryFocus = () => {
      if (document.querySelector(DIALOG_SELECTOR)) return true;
      const input = element.querySelector<HTMLElement>(".xterm-helper-textarea");
      if (!input) return false;
      input.focus({ preventScroll: true });
      return true;
    };
    if (tryFocus()) return;
    const watcher = new MutationObserver(() => {
      if (tryFocus()) watcher.disconnect();
    });
    watcher.observe(element, { childList: true, subtree: true });
    return () => watcher.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, ...deps]);
}

export function SessionScreen({ client, root, repo, refresh, store, agent, sheet, onSelect, openUrl, onOpen, onCloseSession }: SessionScreenProps) {
  const workspaces = useAppState((s) => s.workspaces);
  const inbox = useAppState((s) => s.inbox);
  const alive = useAppState((s) => s.alive);
  // Only the workspaces say whether this session has agents: a failing inbox must not hold the screen.
  const workspacesAnswered = useAppState((s) => s.loads.workspaces.answered);
  const sessions = useSessions();
  const session = sessions.find(root);
  const tree = useMemo(() => forestOf(workspaces, sessions.hidden).tree(root), [workspaces, root, sessions.hidden]);
  // An agent that was shown here and then left the tree (closed, killed, rewound) stays named, with no
  // node, so the bar keeps its last result; an agent never seen in the tree falls back to the root.
  const [seen, setSeen] = useState<ReadonlySet<string>>(new Set());
  const inTree = findTreeNode(tree, agent) !== null;
  if (inTree && !seen.has(agent)) setSeen(new Set(seen).add(agent));
  const left = !inTree && seen.has(agent) && agent !== root;
  const shownId = inTree || left ? agent : root;
  const node = left ? null : findTreeNode(tree, shownId);
  const paused = session ? isParked(session) : tree === null && workspacesAnswered;
  const live = session ? !isParked(session) : tree !== null;
  const [seenLive, setSeenLive] = useState(false);
  if (live && !seenLive) setSeenLive(true);

  const treeIds = useMemo(() => treeAgentIds(tree), [tree]);
  const credentials = itemsOfAgents(inbox, treeIds).find((item) => item.kind === "credentials" && item.agent_id === shownId) ?? null;

  const sessionWorkspace = typeof session?.workspace_id === "string" ? session.workspace_id : (tree?.workspace.id ?? null);
  let closeAction: CloseAction | undefined;
  if (onCloseSession) {
    const members = sessionMembers(workspaces, root, sessionWorkspace, sessions.hidden);
    const workers = members.agents.filter((a) => a.id !== root);
    const unmerged = members.workspaces.filter((w) => Number(w.ahead ?? 0) > 0 || Number(w.dirty ?? 0) > 0).length;
    closeAction = { label: closeSessionLabel(countWorking(workers, alive), unmerged), close: () => onCloseSession(root) };
  }

  const { reload: reloadSessions } = sessions;
  const reload = useCallback(async () => {
    await Promise.all([reloadSessions().catch(() => undefined), refresh().catch(() => undefined)]);
  }, [reloadSessions, refresh]);
  const resume = useResumeSession(client, root, reload);
  const readiness = usePrReadiness(client, root, store);

  const screen = useRef<HTMLElement>(null);
  useTerminalFocus(screen, sheet === null, [root, repo, shownId, sheet?.kind]);

  const showAgent = (id: string) => onSelect(id);

  return (
    <section ref={screen} aria-label="Session" className="relative flex h-full flex-col">
      <SessionBar
        client={client}
        root={root}
        repo={repo}
        node={node}
        alive={node ? alive[node.agent.id] : undefined}
        sessionStatus={session?.status ?? null}
        sessionName={session?.name ?? null}
        paused={paused}
        reload={reload}
        refresh={refresh}
        resume={resume}
        onSelectAgent={showAgent}
        onOpen={(id, at) => onOpen(id, at)}
        closeAction={closeAction}
      />
      {paused && seenLive && (
        <div role="status" className="flex items-center gap-3 border-b border-line bg-surface-2 px-4 py-2 text-sm">
          <span className="flex-1">This session was paused</span>
          <button
            type="button"
            className={BUTTON_CLASS}
            disabled={resume.busy}
            onClick={() => {
              onSelect(root);
              void resume.resume();
            }}
          >
            Reopen
          </button>
        </div>
      )}
      <div className="min-h-0 flex-1">
        {!tree && !paused && !workspacesAnswered ? (
          <p className="p-s4 text-ink-3">Loading…</p>
        ) : (
          <div data-testid="terminal-surface" className="h-full">
            <AgentSurface
              key={`${node?.agent.id ?? ""}:${String(paused)}`}
              repo={repo}
              agent={node ? surfaceAgent(node.agent) : null}
              alive={node ? alive[node.agent.id] : undefined}
              sessionStatus={session?.status ?? null}
              credentials={credentials as { detail?: string } | null}
              recovery={resume}
              PreflightPanel={SurfacePreflight}
            />
          </div>
        )}
      </div>
      {sheet?.kind === "review" && (
        <ReviewSheet client={client} root={root} repo={repo} readiness={readiness} openUrl={openUrl} onClose={() => onSelect(shownId)} />
      )}
    </section>
  );
}

/** The session route as the shell hands it over. */
export function SessionRoute({ route, client, store, refresh, openUrl, selectAgent, openSession, closeSession }: ScreenProps) {
  if (route.screen !== "session") return null;
  return (
    <SessionScreen
      client={client}
      root={route.root}
      repo={route.repo}
      refresh={refresh}
      store={store}
      agent={route.agent ?? route.root}
      sheet={route.sheet ?? null}
      onSelect={selectAgent}
      openUrl={openUrl}
      onOpen={openSession}
      onCloseSession={closeSession}
    />
  );
}
