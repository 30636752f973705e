import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { isInApp } from "../platform";
import { createSetupBridge, type SetupBridge } from "../setup/setupBridge";
import { SetupGate } from "../setup/SetupGate";
import { PtyViewProvider } from "../terminal/PtyViewProvider";
import { watchAppUpdates } from "../updates/appUpdates";
import { AppProviders } from "./AppProviders";
import type { ShellBridges } from "./AppShell";
import {
  type DaemonVersion,
  appUpdater,
  appUpdates,
  createAppClient,
  initDebugLog,
  installCli,
  openDaemonSocket,
  readAbout,
  releaseBuildUpdater,
} from "./bridge";
import type { DaemonClient, JsonObject, Repo, Session } from "./daemonClient";
import { startEvents, type Events } from "./events";
import { desktopNotifier, startNotifier } from "./notifier";
import { ScreenTableContext, type ScreenTable } from "./screenTable";
import { createAppStore, type AppStore } from "./store";
import { applyTheme, readTheme } from "./theme";

// Started once for the page's life: later renders of AppRoot reuse it.
let pageEvents: Events | null = null;

function AppRoot({ store, client, bridges }: { store: AppStore; client: DaemonClient | null; bridges: ShellBridges }) {
  if (client && !pageEvents) {
    pageEvents = startEvents(client, store, undefined, openDaemonSocket);
    void initDebugLog(client);
  }
  return <AppProviders store={store} client={client} refresh={pageEvents?.refresh} initialRoute={null} {...bridges} />;
}

/** Asks for the engine at once, while the first screen renders; the gate's first connect takes that answer. */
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
 * (the first run's onboarding check waits on them) as soon as the engine answers, while the gate opens and
 * the app renders; the first ask of each after that takes those answers.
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

export interface Started {
  store: AppStore;
  client: DaemonClient | null;
  /** Ends the page's React root; the page itself never does, tests must before their document goes. */
  unmount: () => void;
}

export function bootstrap(screens: ScreenTable, element: HTMLElement): Started {
  applyTheme(readTheme());
  const store = createAppStore();
  const inApp = isInApp();
  const client = inApp ? createAppClient() : null;
  let setup: SetupBridge | null = null;
  let bridges: ShellBridges = {};
  if (client) {
    const bridge = createSetupBridge();
    // A turn later, not from the script's first turn: posted that early, the call stalled a WebDriver
    // session attaching to the window (the window tests).
    const engineUp = new Promise((resolve) => setTimeout(resolve, 0)).then(() => bridge.connect());
    setup = connectingEarly(bridge, engineUp);
    prefetchingLists(client, engineUp);
    // The first screen is a session or a new one; their code comes in while the engine answers.
    screens.preload?.(["session", "new"]);
    bridges = { installCli, appUpdater, releaseBuildUpdater, readAbout, appUpdates };
    watchAppUpdates(store, appUpdates);
    startNotifier(store, desktopNotifier());
  }
  const app = (): ReactNode => <AppRoot store={store} client={client} bridges={bridges} />;
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <PtyViewProvider>
        <ScreenTableContext.Provider value={screens}>
          {setup ? <SetupGate setup={setup}>{app}</SetupGate> : app()}
        </ScreenTableContext.Provider>
      </PtyViewProvider>
    </StrictMode>,
  );
  return { store, client, unmount: () => root.unmount() };
}
