import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type RefObject,
} from "react";
import { forestOf } from "../../core/agentForest";
import { treeAgentIds, type HiddenParents, type TreeNode } from "../../core/agentTree";
import { useDaemonClient } from "../../core/daemonHooks";
import type { Repo, Session } from "../../core/daemonClient";
import { goalPhase, useGoal } from "../../core/goal";
import { Logo } from "../../ui/Logo";
import { PreflightPanel } from "../../ui/PreflightPanel";
import { UNKNOWN_READINESS } from "../../core/readiness";
import { useResumeSession } from "../../core/resume";
import { readLastSession, type Navigate } from "../../core/routes";
import type { SidebarProps } from "../../core/screenTable";
import { useSessions } from "../../core/sessions";
import { ageText, agentStatus } from "../../core/status";
import { useAppState, useStore } from "../../core/storeContext";
import { ThemeSwitch } from "../../ui/ThemeSwitch";
import { useUsage } from "../../core/UsageProvider";
import { usageReading } from "../../core/usage";
import { providerProblems } from "../../setup/providers";
import { useProviders } from "../../setup/ProvidersProvider";
import { TerminalToggle } from "../../terminal/TerminalPanel";
import { inboxBadgeCount } from "../../updates/appUpdates";
import { inboxAnswered } from "../../core/store";
import { SessionContextPane } from "./SessionContextPane";
import {
  MIN_SPLIT,
  SPLIT_STEP,
  agentStatusText,
  clampSplit,
  dotTone,
  moveCursor,
  readPausedOpen,
  readSplit,
  sessionCounts,
  sessionLists,
  sessionRunLine,
  shortcutOf,
  storePausedOpen,
  storeSplit,
  treeNodes,
  type Entry,
} from "./sidebarModel";
import { shortcutName } from "../../platform/keys";

// A quoted CSS attribute value: backslashes, quotes and line breaks escaped.
const quoted = (value: string) => `"${value.replace(/["\\]/g, "\\$&").replace(/\n/g, "\\a ")}"`;

function rowElement(list: HTMLElement | null, row: string): HTMLElement | undefined {
  return list?.querySelector<HTMLElement>(`[data-row=${quoted(row)}]`) ?? undefined;
}

/** The rows around the cursor, in list order: enough for a move, without reading every row of a long list. */
function rowsAround(list: HTMLElement, cursor: string | null): HTMLElement[] {
  const at = cursor === null ? undefined : rowElement(list, cursor);
  if (!at) {
    const first = list.querySelector<HTMLElement>("[data-row]");
    return first ? [first] : [];
  }
  const walker = document.createTreeWalker(list, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (node) => ((node as HTMLElement).dataset.row !== undefined ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
  });
  walker.currentNode = at;
  const before = walker.previousNode() as HTMLElement | null;
  walker.currentNode = at;
  const after = walker.nextNode() as HTMLElement | null;
  return [before, at, after].filter((row): row is HTMLElement => row !== null);
}

const DONE_STATUSES = new Set(["idle", "done", "paused", "exited"]);
const doNothing = async () => {};

interface RowContext {
  navigate: Navigate;
  cursor: CursorStore;
  toggleFold: (id: string) => void;
  closeSession: (id: string, control: HTMLElement) => void;
  hidden: HiddenParents;
}

/** The keyboard cursor, kept outside React state so a move re-renders only the two rows it touches. */
class CursorStore {
  private value: string | null = null;
  private listeners = new Set<() => void>();
  get = () => this.value;
  set = (value: string | null) => {
    if (value === this.value) return;
    this.value = value;
    for (const listener of [...this.listeners]) listener();
  };
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

function useIsCursor(cursor: CursorStore, row: string): boolean {
  return useSyncExternalStore(cursor.subscribe, () => cursor.get() === row);
}

// The keyboard's cursor: a solid ring of the accent inside the row (a section's paint containment would clip
// one outside), at least 3:1 against the row and the list in both themes.
const CURSOR_RING = "bg-surface-2 in-focus-visible:outline-2 in-focus-visible:-outline-offset-2 in-focus-visible:outline-branch";

function useTree(root: string, hidden: HiddenParents): TreeNode | null {
  return useAppState((s) => forestOf(s.workspaces, hidden).tree(root));
}

// Keys by liveness reading and tree: a store change that left liveness alone costs each row a lookup.
const aliveKeys = new WeakMap<Record<string, boolean>, WeakMap<Set<string>, string>>();

function aliveKey(alive: Record<string, boolean>, ids: Set<string>): string {
  let byTree = aliveKeys.get(alive);
  if (!byTree) aliveKeys.set(alive, (byTree = new WeakMap()));
  let key = byTree.get(ids);
  if (key === undefined) byTree.set(ids, (key = [...ids].map((id) => `${id}:${String(alive[id])}`).join(",")));
  return key;
}

/** "id:alive" for each agent of the tree, so a row re-renders only when its own liveness changes. */
function useAliveKey(ids: Set<string>): Record<string, boolean> {
  const key = useAppState((s) => aliveKey(s.alive, ids));
  return useMemo(() => {
    const alive: Record<string, boolean> = {};
    for (const part of key ? key.split(",") : []) {
      const at = part.lastIndexOf(":");
      const value = part.slice(at + 1);
      if (value !== "undefined") alive[part.slice(0, at)] = value === "true";
    }
    return alive;
  }, [key]);
}

// One observer for every repository section: its rows ask for their sessions' goals once it comes near
// the visible part of the list, so a long list costs goal requests for what the user can reach, not one
// per session at start.
type Sighting = () => void;
let sightings: { kind: typeof IntersectionObserver; observer: IntersectionObserver; waiting: Map<Element, Sighting> } | null = null;

function watchSighting(element: Element, seen: Sighting): () => void {
  if (typeof IntersectionObserver === "undefined") {
    seen();
    return () => {};
  }
  if (sightings?.kind !== IntersectionObserver) {
    const waiting = new Map<Element, Sighting>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          waiting.get(entry.target)?.();
          waiting.delete(entry.target);
          observer.unobserve(entry.target);
        }
      },
      { rootMargin: "600px 0px" },
    );
    sightings = { kind: IntersectionObserver, observer, waiting };
  }
  const { observer, waiting } = sightings;
  waiting.set(element, seen);
  observer.observe(element);
  return () => {
    waiting.delete(element);
    observer.unobserve(element);
  };
}

/** Whether the element has come near the screen at least once. */
function useSeen(element: RefObject<Element | null>): boolean {
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    if (seen || !element.current) return;
    return watchSighting(element.current, () => setSeen(true));
  }, [seen, element]);
  return seen;
}

function useCountsAsDone(session: Session, repo: string, tree: TreeNode | null, alive: Record<string, boolean>, live: boolean, seen = true): boolean {
  const daemon = useDaemonClient();
  const client = seen ? daemon : null;
  const store = useStore();
  const goal = useGoal(client, repo, session.id, store);
  if (goal === undefined) return false;
  if (goal) return goalPhase(goal, UNKNOWN_READINESS).phase === "done";
  if (!live || !tree) return false;
  return treeNodes(tree).every((node) => DONE_STATUSES.has(node.agent.status ?? "") || alive[node.agent.id] === false);
}

function CloseSessionButton({ id, done, onClose }: { id: string; done: boolean; onClose: (control: HTMLElement) => void }) {
  const title = "Close the session: it stops and leaves the list; its branches stay";
  const click = (event: ReactMouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onClose(event.currentTarget);
  };
  return done ? (
    <button type="button" data-testid={`session-done-${id}`} aria-label={`Done: close session ${id}`} title={title} className="side-btn flex-none text-pass" onClick={click}>
      Done · Close
    </button>
  ) : (
    <button
      type="button"
      data-testid={`session-close-${id}`}
      aria-label={`Close session ${id}`}
      title={title}
      className="flex-none rounded-sm px-1 text-xs text-ink-3 opacity-0 hover:text-ink focus-visible:opacity-100 group-hover:opacity-100"
      onClick={click}
    >
      ✕
    </button>
  );
}

function AgentRow({
  node,
  level,
  rootId,
  repo,
  alive,
  routeAgent,
  ctx,
}: {
  node: TreeNode;
  level: number;
  rootId: string;
  repo: string;
  alive: Record<string, boolean>;
  routeAgent: string | null;
  ctx: RowContext;
}) {
  const { agent, workspace } = node;
  const look = agentStatus(agent, workspace, alive[agent.id]);
  const rowKey = `agent:${agent.id}`;
  const current = routeAgent === agent.id;
  const atCursor = useIsCursor(ctx.cursor, rowKey);
  const branch = String(workspace.branch ?? "");
  const label = agent.id === rootId ? `${agent.id} · supervisor` : `${level >= 2 ? "↳ " : ""}${agent.id} · ${branch}`;
  return (
    <>
      <div
        role="button"
        tabIndex={-1}
        data-row={rowKey}
        aria-current={current ? "page" : undefined}
        title={`${agent.id} · ${look.glyph} ${look.label} · ${branch}`}
        style={{ paddingLeft: 10 + 12 * level }}
        onClick={() => {
          ctx.cursor.set(rowKey);
          ctx.navigate({ screen: "session", root: rootId, repo, agent: agent.id });
        }}
        className={`flex cursor-pointer items-center gap-2 rounded-sm py-0.5 pr-2 text-xs ${current ? "bg-branch-soft" : ""} ${atCursor ? CURSOR_RING : ""} hover:bg-surface-2`}
      >
        <span className="side-dot" data-tone={dotTone(look, agent.status)} />
        <span className="min-w-0 flex-1 truncate font-mono text-ink-2">{label}</span>
        <span data-testid="agent-status" className="max-w-[50%] truncate text-ink-3">
          {agentStatusText(look, agent.status)}
        </span>
      </div>
      {node.children.map((child) => (
        <AgentRow key={child.agent.id} node={child} level={level + 1} rootId={rootId} repo={repo} alive={alive} routeAgent={routeAgent} ctx={ctx} />
      ))}
    </>
  );
}

const SessionRow = memo(function SessionRow({
  session,
  repo,
  index,
  routeAgent,
  folded,
  seen,
  ctx,
}: {
  session: Session;
  repo: string;
  index: number;
  routeAgent: string | null;
  folded: boolean;
  seen: boolean;
  ctx: RowContext;
}) {
  const tree = useTree(session.id, ctx.hidden);
  const ids = useMemo(() => treeAgentIds(tree), [tree]);
  const alive = useAliveKey(ids);
  const done = useCountsAsDone(session, repo, tree, alive, true, seen);
  const counts = useMemo(() => sessionCounts(tree, alive), [tree, alive]);
  const rowKey = `session:${session.id}`;
  const current = routeAgent !== null;
  const atCursor = useIsCursor(ctx.cursor, rowKey);
  const name = session.name || (typeof session.goal === "string" ? session.goal : "");
  return (
    <li>
      <div
        role="button"
        tabIndex={-1}
        data-testid={`tree-session-${session.id}`}
        data-row={rowKey}
        title={`${session.id} · ${session.status}${index < 9 ? ` · ${shortcutName(`Mod+${index + 1}`)}` : ""}`}
        onClick={() => {
          ctx.cursor.set(rowKey);
          ctx.navigate({ screen: "session", root: session.id, repo, agent: session.id });
        }}
        className={`group flex cursor-pointer items-start gap-2 rounded-sm px-2 py-1.5 ${current ? "bg-branch-soft" : ""} ${atCursor ? CURSOR_RING : ""} hover:bg-surface-2`}
      >
        <span className="side-dot mt-1.5" data-tone={counts.working > 0 ? "work" : "idle"} />
        <span className="min-w-0 flex-1">
          <span className="line-clamp-2 text-[13px] leading-snug text-ink">{name || <i className="text-ink-3">No goal set</i>}</span>
          <span className="block truncate font-mono text-[11px] text-ink-3">
            {session.id} · {sessionRunLine(String(session.mode ?? ""), false, counts)}
          </span>
        </span>
        <CloseSessionButton id={session.id} done={done} onClose={(control) => ctx.closeSession(session.id, control)} />
        {counts.agents > 0 && (
          <button
            type="button"
            aria-label={folded ? `Show ${session.id}'s agents` : `Hide ${session.id}'s agents`}
            className="flex-none px-1 text-xs text-ink-3 hover:text-ink"
            onClick={(event) => {
              event.stopPropagation();
              ctx.toggleFold(session.id);
            }}
          >
            {folded ? "▸" : "▾"}
          </button>
        )}
      </div>
      {!folded &&
        (tree ? (
          <AgentRow node={tree} level={0} rootId={session.id} repo={repo} alive={alive} routeAgent={routeAgent} ctx={ctx} />
        ) : (
          <p className="py-0.5 pl-[10px] text-xs italic text-ink-3">no agents yet</p>
        ))}
    </li>
  );
}, sameRow);

function sameSession(a: Session, b: Session): boolean {
  return a === b || (a.id === b.id && a.name === b.name && a.goal === b.goal && a.status === b.status && a.mode === b.mode && a.status_since === b.status_since && a.created_at === b.created_at);
}

function sameRow(
  a: { session: Session; repo: string; index: number; routeAgent: string | null; folded: boolean; seen: boolean; ctx: RowContext },
  b: typeof a,
): boolean {
  return (
    sameSession(a.session, b.session) &&
    a.repo === b.repo &&
    a.index === b.index &&
    a.routeAgent === b.routeAgent &&
    a.folded === b.folded &&
    a.seen === b.seen &&
    a.ctx === b.ctx
  );
}

function PausedSessionRow({ session, repo, current, ctx, refresh }: { session: Session; repo: string; current: boolean; ctx: RowContext; refresh: () => Promise<void> }) {
  const client = useDaemonClient();
  const { reload: reloadSessions } = useSessions();
  const tree = useTree(session.id, ctx.hidden);
  const done = useCountsAsDone(session, repo, tree, {}, false);
  const reload = useCallback(async () => {
    await Promise.all([reloadSessions().catch(() => undefined), refresh().catch(() => undefined)]);
  }, [reloadSessions, refresh]);
  const { navigate } = ctx;
  const open = useCallback(() => navigate({ screen: "session", root: session.id, repo, agent: session.id }), [navigate, session.id, repo]);
  const resume = useResumeSession(client, session.id, reload, open);
  const rowKey = `session:${session.id}`;
  const atCursor = useIsCursor(ctx.cursor, rowKey);
  const since = typeof session.status_since === "number" ? session.status_since : session.created_at;
  const age = typeof since === "number" ? ageText(Date.now() / 1000 - since) : "just now";
  const name = session.name || (typeof session.goal === "string" ? session.goal : "");
  return (
    <li>
      <div
        role="button"
        tabIndex={-1}
        data-row={rowKey}
        title={`${session.id} · ${session.status}`}
        onClick={() => {
          ctx.cursor.set(rowKey);
          ctx.navigate({ screen: "session", root: session.id, repo, agent: session.id });
        }}
        className={`group flex cursor-pointer items-start gap-2 rounded-sm px-2 py-1.5 opacity-75 ${current ? "bg-branch-soft" : ""} ${atCursor ? CURSOR_RING : ""} hover:bg-surface-2`}
      >
        <span className="side-dot mt-1.5" data-tone={session.status === "failed" ? "fail" : "paused"} />
        <span className="min-w-0 flex-1">
          <span className="line-clamp-2 text-[13px] leading-snug text-ink">{name || <i className="text-ink-3">No goal set</i>}</span>
          <span className="block truncate font-mono text-[11px] text-ink-3">
            {session.id} · {session.status}
            {age !== "just now" && ` ${age}`}
          </span>
        </span>
        {client && (
          <button
            type="button"
            data-testid={`session-resume-${session.id}`}
            title="Continue the session and open its chat"
            className="side-btn flex-none"
            disabled={resume.busy}
            onClick={(event) => {
              event.stopPropagation();
              void resume.resume();
            }}
          >
            Resume
          </button>
        )}
        <CloseSessionButton id={session.id} done={done} onClose={(control) => ctx.closeSession(session.id, control)} />
      </div>
      {resume.notice?.failed && (
        <p role="alert" className="px-2 pb-1 text-xs text-sap">
          {resume.notice.text}
        </p>
      )}
      {resume.preflight && (
        <div className="px-2 pb-2">
          <PreflightPanel preflight={resume.preflight} onRefresh={resume.setPreflight} onLaunch={() => void resume.resume()} launchLabel="Resume" repo={repo} />
        </div>
      )}
    </li>
  );
}

interface RepoEntries {
  live: Entry[];
  paused: Entry[];
}

const NO_ENTRIES: RepoEntries = { live: [], paused: [] };

/** One repository's sessions; renders again only when its own lists, the route within it or the folds change. */
const RepoSection = memo(function RepoSection({
  repo,
  live,
  paused,
  firstIndex,
  open,
  contextRoot,
  routeRoot,
  routeAgent,
  folded,
  ctx,
  refresh,
  togglePaused,
}: {
  repo: Repo;
  live: Entry[];
  paused: Entry[];
  firstIndex: number;
  open: boolean;
  contextRoot: string | null;
  routeRoot: string | null;
  routeAgent: string | null;
  folded: ReadonlySet<string>;
  ctx: RowContext;
  refresh: () => Promise<void>;
  togglePaused: (root: string) => void;
}) {
  const visiblePaused = paused.filter((e) => open || contextRoot === e.session.id);
  const routeAgentOf = (id: string) => (routeRoot === id ? routeAgent : null);
  const element = useRef<HTMLElement>(null);
  const seen = useSeen(element);
  return (
    <section
      ref={element}
      data-testid={`repo-${repo.name}`}
      aria-label={repo.name}
      className="mb-3"
      // Sections off screen skip style, layout and paint; the estimate holds until one was laid out.
      style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${32 + 72 * live.length}px` }}
    >
      <h3 className="side-h px-2 py-1" title={repo.repo_root}>
        {repo.name}
      </h3>
      <ul>
        {live.map((entry, i) => (
          <SessionRow
            key={entry.session.id}
            session={entry.session}
            repo={entry.repo}
            index={firstIndex + i}
            routeAgent={routeAgentOf(entry.session.id)}
            folded={folded.has(entry.session.id)}
            seen={seen}
            ctx={ctx}
          />
        ))}
      </ul>
      {paused.length > 0 && (
        <>
          <button
            type="button"
            data-testid={`paused-toggle-${repo.name}`}
            aria-expanded={open}
            className="px-2 py-0.5 text-xs text-ink-3 hover:text-ink"
            onClick={() => togglePaused(repo.repo_root)}
          >
            {open ? "▾" : "▸"} Paused · {paused.length}
          </button>
          <ul>
            {visiblePaused.map((entry) => (
              <PausedSessionRow
                key={entry.session.id}
                session={entry.session}
                repo={entry.repo}
                current={routeAgentOf(entry.session.id) !== null}
                ctx={ctx}
                refresh={refresh}
              />
            ))}
          </ul>
        </>
      )}
    </section>
  );
});

function StatusLine({ navigate }: { navigate: Navigate }) {
  const { usage } = useUsage();
  const { rows, installs } = useProviders();
  const problems = providerProblems(rows, installs);
  const reading = usage ? usageReading(usage.near, Date.now() / 1000) : null;
  const usageAsks = useRef(0);
  const problemAsks = useRef(0);
  const first = problems[0];
  return (
    <div data-testid="status-line" className="flex flex-none flex-col gap-1 border-t border-line px-3 py-2 text-xs">
      {/* The chips have a line of their own: beside the terminal and theme controls they were cut to stubs. */}
      {(first || reading) && (
        <span className="flex min-w-0 items-center justify-end gap-3">
          {first && (
            <button
              type="button"
              data-testid="provider-problem"
              data-provider={first.provider}
              data-kind={first.kind}
              aria-label={`${first.text}: open Settings › Providers`}
              title={first.text}
              className="min-w-0 truncate text-sap"
              onClick={() => navigate({ screen: "settings", section: "providers", ask: ++problemAsks.current })}
            >
              {first.text}
              {problems.length > 1 && (
                <span data-testid="provider-problem-more" className="ml-1 text-ink-3">
                  +{problems.length - 1}
                </span>
              )}
            </button>
          )}
          {reading && (
            <button
              type="button"
              data-testid="usage-reading"
              aria-label="Open Account › Usage"
              title={reading.text}
              className="min-w-0 truncate text-sap"
              onClick={() => navigate({ screen: "account", section: "usage", ask: ++usageAsks.current })}
            >
              {reading.text}
              {reading.more > 0 && (
                <span data-testid="usage-more" className="ml-1 text-ink-3">
                  +{reading.more}
                </span>
              )}
            </button>
          )}
        </span>
      )}
      <div className="flex items-center gap-2">
        <span className="flex-1" />
        <TerminalToggle />
        <ThemeSwitch />
      </div>
    </div>
  );
}

// Memoised: the app shell renders again on every store change, the sidebar only when its own inputs do.
export const Sidebar = memo(function Sidebar({ route, navigate, refresh = doNothing, openUrl }: SidebarProps) {
  const sessions = useSessions();
  const { repos, error, closeError, close, after, hidden } = sessions;
  const badge = useAppState(inboxBadgeCount);
  const inboxKnown = useAppState(inboxAnswered);
  const [cursor] = useState(() => new CursorStore());
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [split, setSplit] = useState(readSplit);
  const [pausedOpen, setPausedOpen] = useState(readPausedOpen);
  const [dragging, setDragging] = useState(false);
  const list = useRef<HTMLElement>(null);
  const lists = useMemo(() => sessionLists(repos, sessions.sessions), [repos, sessions.sessions]);
  // Each repository's entries keep their identity while its session list does, so its section need not
  // render again when another repository's list changes.
  const [entriesOf] = useState(() => new WeakMap<Session[], RepoEntries>());
  const byRepo = useMemo(() => {
    const map = new Map<string, RepoEntries>();
    for (const repo of repos ?? []) {
      const list = sessions.sessions[repo.repo_root];
      if (!list) continue;
      let entries = entriesOf.get(list);
      if (!entries) {
        const split = sessionLists([repo], { [repo.repo_root]: list });
        entries = { live: split.live, paused: split.paused };
        entriesOf.set(list, entries);
      }
      map.set(repo.repo_root, entries);
    }
    return map;
  }, [repos, sessions.sessions, entriesOf]);

  // The context session: the route's, the remembered one, or the first listed.
  const contextSession = useMemo(() => {
    const listed = (root: string, repo: string) => lists.all.some((e) => e.session.id === root && e.repo === repo);
    if (route.screen === "session" && listed(route.root, route.repo)) return { root: route.root, repo: route.repo };
    const last = readLastSession();
    if (last && listed(last.root, last.repo)) return last;
    const first = lists.all[0];
    return first ? { root: first.session.id, repo: first.repo } : null;
  }, [lists, route]);

  // The cursor follows the route, unfolding the tree it lands in.
  const routeRoot = route.screen === "session" ? route.root : null;
  const routeAgent = route.screen === "session" ? route.agent : undefined;
  useEffect(() => {
    if (routeRoot === null) return;
    const row = routeAgent && routeAgent !== routeRoot ? `agent:${routeAgent}` : `session:${routeRoot}`;
    cursor.set(row);
    rowElement(list.current, row)?.scrollIntoView?.({ block: "nearest" });
    setFolded((set) => {
      if (!set.has(routeRoot)) return set;
      const next = new Set(set);
      next.delete(routeRoot);
      return next;
    });
  }, [routeRoot, routeAgent, cursor]);

  // Window shortcuts: a new session, and the first nine running sessions.
  const live = lists.live;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      if (shortcut.kind === "new") {
        event.preventDefault();
        navigate({ screen: "new" });
        return;
      }
      const entry = live[shortcut.index];
      if (!entry) return;
      event.preventDefault();
      navigate({ screen: "session", root: entry.session.id, repo: entry.repo, agent: entry.session.id });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [live, navigate]);

  const toggleFold = useCallback((id: string) => {
    setFolded((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  // The rows' context stays the same object while the lists change, so a fresh list re-renders only the
  // rows whose sessions changed; the close reads the provider's latest answers when it runs.
  const latest = useRef({ route, after, close });
  latest.current = { route, after, close };
  const closeSession = useCallback(
    (id: string, control: HTMLElement) => {
      if (document.activeElement === control) list.current?.focus({ preventScroll: true });
      const { route: shown, after: next, close: closeNow } = latest.current;
      if (shown.screen === "session" && shown.root === id) navigate(next(id));
      void closeNow(id);
    },
    [navigate],
  );

  const ctx = useMemo<RowContext>(() => ({ navigate, cursor, toggleFold, closeSession, hidden }), [navigate, cursor, toggleFold, closeSession, hidden]);

  const repoOfEntry = useMemo(() => new Map(lists.all.map((e) => [e.session.id, e.repo])), [lists]);

  const onListKey = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== list.current || !list.current) return;
    const elements = rowsAround(list.current, cursor.get());
    const rows = elements.map((element) => element.dataset.row ?? "");
    const moved = moveCursor(event.key, rows, cursor.get());
    if (!moved) return;
    event.preventDefault();
    cursor.set(moved.cursor);
    if (moved.open) {
      const [kind, id] = [moved.open.slice(0, moved.open.indexOf(":")), moved.open.slice(moved.open.indexOf(":") + 1)];
      const element = elements[rows.indexOf(moved.open)];
      const sessionId = kind === "session" ? id : (element?.closest("li")?.querySelector<HTMLElement>("[data-row^='session:']")?.dataset.row?.slice(8) ?? id);
      navigate({ screen: "session", root: sessionId, repo: repoOfEntry.get(sessionId) ?? "", agent: kind === "agent" ? id : sessionId });
    } else if (moved.cursor) {
      elements[rows.indexOf(moved.cursor)]?.scrollIntoView?.({ block: "nearest" });
    }
  };

  const setHeight = useCallback((value: number) => {
    const next = clampSplit(value, typeof window === "undefined" ? undefined : window.innerHeight);
    setSplit(next);
    storeSplit(next);
  }, []);

  const startDrag = (event: ReactMouseEvent) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = split;
    setDragging(true);
    const move = (e: MouseEvent) => setHeight(startHeight + e.clientY - startY);
    const up = () => {
      setDragging(false);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const togglePaused = useCallback((root: string) => {
    setPausedOpen((set) => {
      const next = new Set(set);
      if (next.has(root)) next.delete(root);
      else next.add(root);
      storePausedOpen(next);
      return next;
    });
  }, []);

  const pageLink = (screen: "knowledge" | "agents" | "settings" | "account", label: string) => (
    <button
      key={screen}
      type="button"
      aria-current={route.screen === screen ? "page" : undefined}
      className="rounded-sm px-2 py-1 text-left text-[13px] text-ink-2 hover:bg-surface-2 hover:text-ink aria-[current=page]:bg-surface-2 aria-[current=page]:text-ink"
      onClick={() => navigate({ screen })}
    >
      {label}
    </button>
  );

  let liveIndex = 0;
  const routeSession = route.screen === "session" ? { root: route.root, agent: route.agent ?? route.root } : null;
  return (
    <aside aria-label="Sidebar" className="side-column flex min-h-0 flex-none flex-col overflow-hidden border-r border-line bg-surface">
      <div className="flex flex-none items-center gap-2 px-4 pb-2 pt-3">
        <Logo />
        <span className="flex-1" />
        <button
          type="button"
          title={`New session (${shortcutName("Mod+N")})`}
          aria-current={route.screen === "new" ? "page" : undefined}
          className="whitespace-nowrap rounded-md border border-line-strong px-2.5 py-1 text-[13px] font-medium text-ink hover:bg-surface-2 aria-[current=page]:border-branch aria-[current=page]:bg-branch-soft"
          onClick={() => navigate({ screen: "new" })}
        >
          + New session
        </button>
      </div>
      <button
        type="button"
        data-testid="inbox-link"
        aria-current={route.screen === "inbox" ? "page" : undefined}
        className={`mx-2 flex flex-none items-center justify-between rounded-sm px-2 py-1 text-left text-[13px] hover:bg-surface-2 aria-[current=page]:bg-surface-2 ${badge > 0 ? "font-semibold text-ink" : "text-ink-2"}`}
        onClick={() => navigate({ screen: "inbox" })}
      >
        Inbox
        {badge > 0 ? (
          <span data-testid="inbox-badge" className="side-nb" aria-label={`${badge} needing you`}>
            {badge}
          </span>
        ) : inboxKnown ? (
          <span className="text-xs font-normal text-ink-3">empty</span>
        ) : null}
      </button>
      <div className="mt-2 flex-none border-t border-line" />
      <SessionContextPane session={contextSession} route={route} navigate={navigate} openUrl={openUrl} style={{ height: split }} />
      <div className="flex flex-none justify-center border-b border-line py-1.5">
        <div
          role="separator"
          aria-orientation="horizontal"
          aria-label="Resize the session's context"
          aria-valuenow={Math.round(split)}
          aria-valuemin={MIN_SPLIT}
          tabIndex={0}
          data-testid="split-handle"
          data-dragging={dragging ? "true" : undefined}
          className="side-handle"
          onMouseDown={startDrag}
          onKeyDown={(event) => {
            if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
            event.preventDefault();
            setHeight(split + (event.key === "ArrowUp" ? -SPLIT_STEP : SPLIT_STEP));
          }}
        />
      </div>
      <h2 className="side-h flex-none px-4 pb-1 pt-3">Sessions</h2>
      <nav ref={list} aria-label="Sessions" tabIndex={0} onKeyDown={onListKey} className="side-list flex-1 overflow-auto px-2 pb-2 outline-none">
        {closeError && (
          <p data-testid="close-error" className="px-2 py-1 text-xs text-sap">
            {closeError}
          </p>
        )}
        {repos === null ? (
          <p className={`px-2 text-[13px] ${error ? "text-sap" : "text-ink-3"}`}>{error ? `Couldn't load the sessions: ${error}` : "Loading…"}</p>
        ) : repos.length === 0 ? (
          <p className="px-2 text-[13px] text-ink-3">No repo yet. Run vostrel once in a git repository.</p>
        ) : (
          <>
            {repos.map((repo) => {
              const { live: liveHere, paused: pausedHere } = byRepo.get(repo.repo_root) ?? NO_ENTRIES;
              if (liveHere.length === 0 && pausedHere.length === 0) return null;
              const firstIndex = liveIndex;
              liveIndex += liveHere.length;
              const here = (root: string | undefined) => root !== undefined && repoOfEntry.get(root) === repo.repo_root;
              return (
                <RepoSection
                  key={repo.repo_root}
                  repo={repo}
                  live={liveHere}
                  paused={pausedHere}
                  firstIndex={firstIndex}
                  open={pausedOpen.has(repo.repo_root)}
                  contextRoot={contextSession && contextSession.repo === repo.repo_root ? contextSession.root : null}
                  routeRoot={here(routeSession?.root) ? routeSession!.root : null}
                  routeAgent={here(routeSession?.root) ? routeSession!.agent : null}
                  folded={folded}
                  ctx={ctx}
                  refresh={refresh}
                  togglePaused={togglePaused}
                />
              );
            })}
            {lists.live.length === 0 && <p className="px-2 text-[13px] text-ink-3">Nothing running. Start a session, or continue a recent one.</p>}
          </>
        )}
      </nav>
      <nav aria-label="Pages" data-testid="pages" className="side-pages flex flex-none flex-col border-t border-line px-2 py-2">
        {pageLink("knowledge", "Knowledge")}
        {pageLink("agents", "Agents")}
        {pageLink("settings", "Settings")}
        {pageLink("account", "Account")}
      </nav>
      <StatusLine navigate={navigate} />
    </aside>
  );
});
