import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { inboxGate } from "./afterInbox";
import { forestOf } from "./agentForest";
import type { HiddenParents } from "./agentTree";
import { coalesce } from "./coalesce";
import { DaemonError, type DaemonClient, type Repo, type Session } from "./daemonClient";
import { sessionRoute, type Navigate, type Route } from "./routes";
import { nothingToReload, reloadsForEvents, type ReloadPlan } from "./sessionReloads";
import { shareList } from "./share";
import { isParked } from "./status";
import { isInboxEvent } from "./store";
import { useAppState, useStore } from "./storeContext";

export interface SessionsValue {
  repos: Repo[] | null;
  sessions: Record<string, Session[]>;
  error: string | null;
  reload: () => Promise<void>;
  repoOf: (id: string) => string | null;
  find: (id: string) => Session | null;
  hidden: HiddenParents;
  close: (id: string) => Promise<void>;
  closeError: string | null;
  rename: (id: string, name: string) => Promise<void>;
  after: (id: string) => Route;
}

/**
 * The provider's latest value behind a stable object: the context itself never changes, so a new value
 * reaches the components that read it through their own subscriptions, without React walking the whole
 * tree below the provider for consumers on every change.
 */
class SessionsSource {
  constructor(public value: SessionsValue) {}
  private listeners = new Set<() => void>();
  get = () => this.value;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  publish(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const SessionsContext = createContext<SessionsSource | null>(null);

const noSource = () => () => {};
const noValue = () => null;

function useSessionsValue(): SessionsValue | null {
  const source = useContext(SessionsContext);
  return useSyncExternalStore(source?.subscribe ?? noSource, source?.get ?? noValue, source?.get ?? noValue);
}

export function useSessions(): SessionsValue {
  const value = useSessionsValue();
  if (!value) throw new Error("useSessions needs a <SessionsProvider>");
  return value;
}

/** The route after a session goes away: its neighbour among live sessions, else the inbox. */
export function routeAfter(repos: Repo[], sessions: Record<string, Session[]>, id: string): Route {
  const live = repos.flatMap((repo) =>
    (sessions[repo.repo_root] ?? []).filter((s) => !isParked(s)).map((s) => ({ id: s.id, repo: repo.repo_root })),
  );
  const index = live.findIndex((entry) => entry.id === id);
  let chosen: { id: string; repo: string } | undefined;
  if (index < 0) chosen = live[0];
  else chosen = live[index + 1] ?? live[index - 1];
  return chosen ? sessionRoute(chosen.id, chosen.repo) : { screen: "inbox" };
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** The lists of `fresh` with every session (and list) equal to the one shown kept as it was. */
function shareLists(shown: Record<string, Session[]>, fresh: Record<string, Session[]>): Record<string, Session[]> {
  const next: Record<string, Session[]> = {};
  let unchanged = Object.keys(shown).length === Object.keys(fresh).length;
  for (const [root, list] of Object.entries(fresh)) {
    next[root] = shareList(shown[root], list, (session) => session.id);
    if (next[root] !== shown[root]) unchanged = false;
  }
  return unchanged ? shown : next;
}

export function SessionsProvider({ client, children }: { client: DaemonClient | null; children: ReactNode }) {
  const [repos, setRepos] = useState<Repo[] | null>(null);
  const [listed, setListed] = useState<Record<string, Session[]>>({});
  const [error, setError] = useState<string | null>(null);
  const [hidden, setHidden] = useState<HiddenParents>({});
  const [closing, setClosing] = useState<ReadonlySet<string>>(new Set());
  const [closeError, setCloseError] = useState<string | null>(null);
  const loads = useRef(0);
  const closedAt = useRef(new Map<string, { at: number; repo: string | null }>());
  const store = useStore();
  // What the next load run covers; runs never overlap, so requests made meanwhile gather here.
  const planned = useRef<ReloadPlan>(nothingToReload());
  const listedNow = useRef(listed);
  listedNow.current = listed;

  // Sessions closed before this load started leave the set of ids hidden by hand: the daemon's list decides.
  const release = useCallback((number: number, covered: ReadonlySet<string> | null) => {
    const released = [...closedAt.current]
      .filter(([, { at, repo }]) => at < number && (covered === null || repo === null || covered.has(repo)))
      .map(([id]) => id);
    if (released.length === 0) return;
    for (const id of released) closedAt.current.delete(id);
    setClosing((current) => new Set([...current].filter((id) => !released.includes(id))));
  }, []);

  const loadAll = useCallback(
    async (client: DaemonClient) => {
      const number = ++loads.current;
      try {
        const repoList = (await client.repos()) ?? [];
        const lists = await Promise.all(repoList.map((repo) => client.sessions(repo.repo_root)));
        if (number !== loads.current) return;
        setRepos((shown) => shareList(shown ?? undefined, repoList, (repo) => repo.repo_root));
        setListed((shown) => shareLists(shown, Object.fromEntries(repoList.map((repo, i) => [repo.repo_root, lists[i] ?? []]))));
        setError(null);
        release(number, null);
      } catch (reason) {
        if (number === loads.current) setError(messageOf(reason));
      }
    },
    [release],
  );

  const loadSome = useCallback(
    async (client: DaemonClient, roots: string[]) => {
      const number = ++loads.current;
      const known = roots.filter((root) => root in listedNow.current);
      if (known.length < roots.length) planned.current.all = true;
      try {
        const lists = await Promise.all(known.map((root) => client.sessions(root)));
        setListed((shown) => {
          const fresh = { ...shown };
          known.forEach((root, i) => {
            if (root in fresh) fresh[root] = lists[i] ?? [];
          });
          return shareLists(shown, fresh);
        });
        setError(null);
        release(number, new Set(known));
      } catch (reason) {
        setError(messageOf(reason));
        // What that load missed is not remembered by repository: the next run relists everything.
        planned.current.all = true;
      }
    },
    [release],
  );

  const reloader = useMemo(
    () =>
      coalesce(async () => {
        if (!client) return;
        // A partial load may leave a full one behind (a repository it asked for is gone, or it failed).
        for (let runs = 0; runs < 2; runs++) {
          const plan = planned.current;
          planned.current = nothingToReload();
          if (plan.all) await loadAll(client);
          else if (plan.repos.size > 0) await loadSome(client, [...plan.repos]);
          else break;
        }
      }),
    [client, loadAll, loadSome],
  );
  const ask = useCallback(
    (plan: ReloadPlan) => {
      if (plan.all) planned.current.all = true;
      for (const root of plan.repos) planned.current.repos.add(root);
      return reloader.call();
    },
    [reloader],
  );
  const reload = useCallback(() => ask({ all: true, repos: new Set() }), [ask]);
  const reloadRepo = useCallback((root: string | null) => ask(root === null ? { all: true, repos: new Set() } : { all: false, repos: new Set([root]) }), [ask]);

  const sessions = useMemo(() => {
    if (closing.size === 0) return listed;
    return Object.fromEntries(
      Object.entries(listed).map(([root, list]) => [root, list.filter((s) => !closing.has(s.id))]),
    );
  }, [listed, closing]);

  const opens = useAppState((s) => s.opens);
  const alive = useAppState((s) => s.alive);
  const workspaces = useAppState((s) => s.workspaces);

  // The stream's first opening needs no second load: it replays what happened since the last event seen,
  // and those events move lastEventId. Only a reopening may follow a gap worth a fresh look.
  const reopenings = Math.max(opens - 1, 0);

  useEffect(() => {
    void reload();
  }, [reload, reopenings]);

  // Every dispatch is looked at on its own (a batch of messages renders once, but each is planned): new
  // events reload the repositories they name; turning stale without an event (a resnapshot, a message of
  // an unknown type) may hide any change, so everything is listed again.
  const hiddenNow = useRef(hidden);
  hiddenNow.current = hidden;
  useEffect(() => {
    const gate = inboxGate(store);
    const deferred = new Set<() => void>();
    let before = store.getState();
    let lastId: number | null = before.lastEventId > 0 ? before.lastEventId : null;
    const unsubscribe = store.subscribe(() => {
      const state = store.getState();
      const previous = before;
      before = state;
      if (state.recent !== previous.recent) {
        const last = previous.recent.at(-1);
        const at = last ? state.recent.lastIndexOf(last) : -1;
        const fresh = last && at < 0 ? state.recent : state.recent.slice(at + 1);
        const plan = reloadsForEvents(fresh, lastId, { sessions: listedNow.current, workspaces: state.workspaces, hidden: hiddenNow.current });
        if (last && at < 0) plan.all = true;
        lastId = Math.max(lastId ?? 0, state.lastEventId);
        if (!plan.all && plan.repos.size === 0) return;
        // What an inbox event changes in a session list can wait for the event's card to show.
        if (fresh.length > 0 && fresh.every(isInboxEvent)) {
          const cancel = gate.after(() => {
            deferred.delete(cancel);
            void ask(plan);
          });
          deferred.add(cancel);
        } else void ask(plan);
      } else if (state.stale && !previous.stale) {
        void reload();
      }
    });
    return () => {
      unsubscribe();
      for (const cancel of deferred) cancel();
    };
  }, [store, ask, reload]);

  // A listed agent's liveness matters once it changes from what was known, or when the first word is that
  // it is down; learning that running agents run changes nothing listed. Its repository is reloaded.
  const aliveBefore = useRef(alive);
  useEffect(() => {
    const before = aliveBefore.current;
    aliveBefore.current = alive;
    if (before === alive) return;
    const plan = nothingToReload();
    for (const [root, list] of Object.entries(sessions)) {
      if (list.some(({ id }) => (id in before ? before[id] !== alive[id] : alive[id] === false))) plan.repos.add(root);
    }
    if (plan.repos.size > 0) void ask(plan);
  }, [alive, sessions, ask]);

  useEffect(() => {
    if (!client) return;
    const ids = forestOf(workspaces, hidden).unknownParents;
    if (ids.length === 0) return;
    let current = true;
    void Promise.all(
      ids.map(async (id): Promise<[string, string | null] | null> => {
        try {
          const agent = await client.agent(id);
          return [id, agent?.parent_id ?? null];
        } catch (reason) {
          return reason instanceof DaemonError && reason.code === "not_found" ? [id, null] : null;
        }
      }),
    ).then((answers) => {
      const learned = answers.filter((a): a is [string, string | null] => a !== null);
      if (current && learned.length > 0) setHidden((known) => ({ ...known, ...Object.fromEntries(learned) }));
    });
    return () => {
      current = false;
    };
  }, [client, workspaces, hidden]);

  const close = useCallback(
    async (id: string) => {
      if (!client) return;
      setCloseError(null);
      setClosing((current) => new Set(current).add(id));
      try {
        await client.closeSession(id);
      } catch (reason) {
        setClosing((current) => new Set([...current].filter((other) => other !== id)));
        setCloseError(`Couldn't close ${id}: ${messageOf(reason)}`);
        return;
      }
      const repo = Object.entries(listedNow.current).find(([, list]) => list.some((s) => s.id === id))?.[0] ?? null;
      closedAt.current.set(id, { at: loads.current, repo });
      await reloadRepo(repo);
    },
    [client, reloadRepo],
  );

  const rename = useCallback(
    async (id: string, name: string) => {
      if (!client) return;
      await client.renameSession(id, name);
      await reload();
    },
    [client, reload],
  );

  const value = useMemo<SessionsValue>(() => {
    const repoOf = (id: string) =>
      Object.entries(sessions).find(([, list]) => list.some((s) => s.id === id))?.[0] ?? null;
    return {
      repos,
      sessions,
      error,
      reload,
      repoOf,
      find: (id) => Object.values(sessions).flat().find((s) => s.id === id) ?? null,
      hidden,
      close,
      closeError,
      rename,
      after: (id) => routeAfter(repos ?? [], sessions, id),
    };
  }, [repos, sessions, error, reload, hidden, close, closeError, rename]);

  const [source] = useState(() => new SessionsSource(value));
  // Children rendered in this pass read the new value; those that did not render are told after commit.
  source.value = value;
  useLayoutEffect(() => source.publish(), [source, value]);
  return <SessionsContext.Provider value={source}>{children}</SessionsContext.Provider>;
}

export function useCloseSession(navigate: Navigate | null | undefined): ((id: string) => void) | undefined {
  const value = useSessionsValue();
  if (!value || !navigate) return undefined;
  return (id: string) => {
    navigate(value.after(id));
    void value.close(id);
  };
}
