import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { unknownParents, type HiddenParents } from "./agentTree";
import { coalesce } from "./coalesce";
import { DaemonError, type DaemonClient, type Repo, type Session } from "./daemonClient";
import { sessionRoute, type Navigate, type Route } from "./routes";
import { isParked } from "./status";
import { useAppState } from "./storeContext";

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

const SessionsContext = createContext<SessionsValue | null>(null);

export function useSessions(): SessionsValue {
  const value = useContext(SessionsContext);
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

export function SessionsProvider({ client, children }: { client: DaemonClient | null; children: ReactNode }) {
  const [repos, setRepos] = useState<Repo[] | null>(null);
  const [listed, setListed] = useState<Record<string, Session[]>>({});
  const [error, setError] = useState<string | null>(null);
  const [hidden, setHidden] = useState<HiddenParents>({});
  const [closing, setClosing] = useState<ReadonlySet<string>>(new Set());
  const [closeError, setCloseError] = useState<string | null>(null);
  const loads = useRef(0);
  const closedAt = useRef(new Map<string, number>());

  const load = useCallback(async () => {
    if (!client) return;
    const number = ++loads.current;
    try {
      const repoList = (await client.repos()) ?? [];
      const lists = await Promise.all(repoList.map((repo) => client.sessions(repo.repo_root)));
      if (number !== loads.current) return;
      setRepos(repoList);
      setListed(Object.fromEntries(repoList.map((repo, i) => [repo.repo_root, lists[i] ?? []])));
      setError(null);
      const released = [...closedAt.current].filter(([, at]) => at < number).map(([id]) => id);
      if (released.length > 0) {
        for (const id of released) closedAt.current.delete(id);
        setClosing((current) => new Set([...current].filter((id) => !released.includes(id))));
      }
    } catch (reason) {
      if (number === loads.current) setError(messageOf(reason));
    }
  }, [client]);

  const reloader = useMemo(() => coalesce(load), [load]);
  const reload = reloader.call;

  const sessions = useMemo(() => {
    if (closing.size === 0) return listed;
    return Object.fromEntries(
      Object.entries(listed).map(([root, list]) => [root, list.filter((s) => !closing.has(s.id))]),
    );
  }, [listed, closing]);

  const lastEventId = useAppState((s) => s.lastEventId);
  const opens = useAppState((s) => s.opens);
  const stale = useAppState((s) => s.stale);
  const alive = useAppState((s) => s.alive);
  const workspaces = useAppState((s) => s.workspaces);

  // The stream's first opening needs no second load: it replays what happened since the last event seen,
  // and those events move lastEventId. Only a reopening may follow a gap worth a fresh look.
  const reopenings = Math.max(opens - 1, 0);

  useEffect(() => {
    void reload();
  }, [reload, lastEventId, stale, reopenings]);

  // A listed agent's liveness matters once it changes from what was known, or when the first word is that
  // it is down; learning that running agents run changes nothing listed.
  const aliveBefore = useRef(alive);
  useEffect(() => {
    const before = aliveBefore.current;
    aliveBefore.current = alive;
    if (before === alive) return;
    const changed = Object.values(sessions)
      .flat()
      .some(({ id }) => (id in before ? before[id] !== alive[id] : alive[id] === false));
    if (changed) void reload();
  }, [alive, sessions, reload]);

  useEffect(() => {
    if (!client) return;
    const ids = unknownParents(workspaces, hidden);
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
      closedAt.current.set(id, loads.current);
      await reload();
    },
    [client, reload],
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

  return <SessionsContext.Provider value={value}>{children}</SessionsContext.Provider>;
}

export function useCloseSession(navigate: Navigate | null | undefined): ((id: string) => void) | undefined {
  const value = useContext(SessionsContext);
  if (!value || !navigate) return undefined;
  return (id: string) => {
    navigate(value.after(id));
    void value.close(id);
  };
}
