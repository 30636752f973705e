import type { Repo, Session } from "./daemonClient";
import { isParked } from "./status";
import { readStored, writeStored } from "./storage";

export type Route =
  | { screen: "new"; repo?: string }
  | { screen: "session"; root: string; repo: string; agent?: string; sheet?: { kind: string; [field: string]: unknown } }
  | { screen: "inbox" }
  | { screen: "knowledge" }
  | { screen: "agents" }
  | { screen: "settings"; section?: string; ask?: number; rule?: string }
  | { screen: "account"; section?: string; ask?: number };

export type Navigate = (route: Route) => void;

export const DEFAULT_ROUTE: Route = { screen: "new" };

export const LAST_SESSION_KEY = "vostrel.session.last";

let asks = 0;
/** A fresh number for every navigation that asks a screen to bring something into view again. */
export function askCounter(): number {
  asks += 1;
  return asks;
}

export function sessionOfRoute(route: Route | null | undefined): { root: string; repo: string } | null {
  return route?.screen === "session" ? { root: route.root, repo: route.repo } : null;
}

export function sameRoute(a: Route, b: Route): boolean {
  return a.screen === b.screen && sessionOfRoute(a)?.root === sessionOfRoute(b)?.root;
}

export function readLastSession(): { root: string; repo: string } | null {
  const text = readStored(LAST_SESSION_KEY);
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as { root?: unknown; repo?: unknown };
    if (typeof value?.root === "string" && typeof value.repo === "string") return { root: value.root, repo: value.repo };
  } catch {
    // Unreadable: as if nothing were remembered.
  }
  return null;
}

export function saveLastSession(root: string, repo: string): void {
  writeStored(LAST_SESSION_KEY, JSON.stringify({ root, repo }));
}

export function sessionRoute(id: string, repo: string): Route {
  return { screen: "session", root: id, agent: id, repo };
}

export function initialRoute(
  repos: Repo[],
  sessions: Record<string, Session[]>,
  last: { root: string; repo: string } | null,
): Route {
  const listed = repos.flatMap((repo) => (sessions[repo.repo_root] ?? []).map((session) => ({ session, repo: repo.repo_root })));
  const remembered = last && listed.find((entry) => entry.session.id === last.root && entry.repo === last.repo);
  const chosen = remembered ?? listed.find((entry) => !isParked(entry.session));
  return chosen ? sessionRoute(chosen.session.id, chosen.repo) : DEFAULT_ROUTE;
}
