import { isInApp } from "../platform";
import { createSetupBridge, type SetupBridge } from "../setup/setupBridge";
import { type DaemonVersion, createAppClient } from "../core/bridge";
import type { DaemonClient, JsonObject, Repo, Session } from "../core/daemonClient";
import { applyTheme, readTheme } from "../ui/theme";

/** What the page starts before its first frame: the theme, the engine's first ask and the first lists. */
export interface PageStart {
  client: DaemonClient | null;
  setup: SetupBridge | null;
}

/** Asks for the engine at once; the gate's first connect takes that answer. */
function connectingEarly(setup: SetupBridge, first: Promise<DaemonVersion>): SetupBridge {
  let early: Promise<DaemonVersion> | null = first;
  // The gate reads the outcome; this only keeps an early failure from counting as unhandled meanwhile.
  first.catch(() => {});
  return {
    ...setup,
    connect: () => {
      if (!early) return setup.connect();
      const answer = early;
      // Taken by the gate's first ask; a remount in the same turn (StrictMode) shares it, later asks ask anew.
      queueMicrotask(() => {
        early = null;
      });
      return answer;
    },
  };
}

/**
 * Asks for the first screen's lists (repositories, then each one's sessions) and the installed providers
 * (the first run's onboarding check waits on them) as soon as the engine answers, while the app's code
 * loads and the gate opens; the first ask of each after that takes those answers.
 */
function prefetchingLists(client: DaemonClient, engineUp: Promise<unknown>): void {
  const repos = client.repos.bind(client);
  const sessions = client.sessions.bind(client);
  const providers = client.providersInstalled.bind(client);
  let earlyRepos: Promise<Repo[]> | null = null;
  let earlyProviders: Promise<JsonObject[]> | null = null;
  const earlySessions = new Map<string, Promise<Session[]>>();
  engineUp.then(
    () => {
      earlyProviders = providers();
      earlyProviders.catch(() => {});
      earlyRepos = repos();
      earlyRepos.then(
        (list) => {
          for (const repo of list ?? []) earlySessions.set(repo.repo_root, sessions(repo.repo_root));
          for (const answer of earlySessions.values()) answer.catch(() => {});
        },
        () => {},
      );
    },
    () => {},
  );
  client.providersInstalled = () => {
    const answer = earlyProviders ?? providers();
    earlyProviders = null;
    return answer;
  };
  client.repos = () => {
    const answer = earlyRepos ?? repos();
    earlyRepos = null;
    return answer;
  };
  client.sessions = (repo?: string) => {
    const answer = repo === undefined ? undefined : earlySessions.get(repo);
    if (!answer || repo === undefined) return sessions(repo);
    earlySessions.delete(repo);
    return answer;
  };
}

export function startPage(): PageStart {
  applyTheme(readTheme());
  if (!isInApp()) return { client: null, setup: null };
  const client = createAppClient();
  const bridge = createSetupBridge();
  // A turn later, not from the script's first turn: posted that early, the call stalled a WebDriver
  // session attaching to the window (the window tests).
  const engineUp = new Promise((resolve) => setTimeout(resolve, 0)).then(() => bridge.connect());
  prefetchingLists(client, engineUp);
  return { client, setup: connectingEarly(bridge, engineUp) };
}
