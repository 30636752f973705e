import { Logo } from "../core/Logo";
import type { SidebarProps } from "../core/screenTable";
import { useSessions } from "../core/sessions";
import { STYLE_CLASSES, agentStatus, lookOf, sessionAge } from "../core/status";
import { useAppState } from "../core/storeContext";
import { ThemeSwitch } from "../core/ThemeSwitch";
import { TerminalToggle } from "../terminal/TerminalPanel";
import { inboxBadgeCount } from "../updates/appUpdates";
import type { Session, Workspace } from "../core/daemonClient";

// The sidebar's own issue brings navigation in full; this one lists what the shell needs to show.

function sessionLook(session: Session, workspaces: Workspace[], alive: Record<string, boolean>) {
  for (const workspace of workspaces) {
    const agent = workspace.agents?.find((a) => a.id === session.id);
    if (agent) return agentStatus(agent, workspace, alive[agent.id]);
  }
  return { ...lookOf(session.status), needs: false };
}

const NAV: { screen: "new" | "inbox" | "knowledge" | "agents" | "settings" | "account"; label: string }[] = [
  { screen: "new", label: "New session" },
  { screen: "inbox", label: "Inbox" },
  { screen: "knowledge", label: "Knowledge" },
  { screen: "agents", label: "Agents" },
  { screen: "settings", label: "Settings" },
  { screen: "account", label: "Account" },
];

export function Sidebar({ route, navigate }: SidebarProps) {
  const { repos, sessions } = useSessions();
  const workspaces = useAppState((s) => s.workspaces);
  const alive = useAppState((s) => s.alive);
  const badge = useAppState(inboxBadgeCount);
  return (
    <nav aria-label="Sidebar" className="flex w-64 shrink-0 flex-col border-r border-line bg-surface">
      <div className="px-4 py-3">
        <Logo />
      </div>
      <ul className="px-2">
        {NAV.map((entry) => (
          <li key={entry.screen}>
            <button
              type="button"
              aria-current={route.screen === entry.screen ? "page" : undefined}
              className="flex w-full items-center justify-between rounded-md px-2 py-1 text-left text-sm text-ink-2 hover:bg-surface-2 aria-[current=page]:bg-surface-2 aria-[current=page]:text-ink"
              onClick={() => navigate({ screen: entry.screen })}
            >
              {entry.label}
              {entry.screen === "inbox" && badge > 0 && <span className="side-nb">{badge}</span>}
            </button>
          </li>
        ))}
      </ul>
      <div className="min-h-0 flex-1 overflow-auto px-2 py-3" data-testid="repositories">
        {(repos ?? []).map((repo) => (
          <section key={repo.repo_root} aria-label={repo.name} className="mb-3">
            <h2 className="side-h px-2">{repo.name}</h2>
            <ul>
              {(sessions[repo.repo_root] ?? []).map((session) => {
                const look = sessionLook(session, workspaces, alive);
                const current = route.screen === "session" && route.root === session.id;
                return (
                  <li key={session.id}>
                    <button
                      type="button"
                      data-testid={`session-${session.id}`}
                      aria-current={current ? "page" : undefined}
                      className="flex w-full flex-col rounded-md px-2 py-1 text-left hover:bg-surface-2 aria-[current=page]:bg-surface-2"
                      onClick={() => navigate({ screen: "session", root: session.id, agent: session.id, repo: repo.repo_root })}
                    >
                      <span className="truncate text-sm text-ink">{session.name || session.id}</span>
                      <span className={`text-xs ${STYLE_CLASSES[look.style]}`} data-testid="session-status">
                        {look.glyph} {look.label} <span className="text-ink-3">· {sessionAge(session)}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
      <div className="flex items-center justify-between border-t border-line px-3 py-2">
        <ThemeSwitch />
        <TerminalToggle />
      </div>
    </nav>
  );
}
