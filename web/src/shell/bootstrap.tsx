import { StrictMode, type ReactNode } from "react";
import { createRoot, hydrateRoot, type Root } from "react-dom/client";
import { SetupGate } from "../setup/SetupGate";
import { PtyViewProvider } from "../terminal/PtyViewProvider";
import { watchAppUpdates } from "../updates/appUpdates";
import { AppProviders } from "./AppProviders";
import type { ShellBridges } from "./AppShell";
import {
  appUpdater,
  appUpdates,
  initDebugLog,
  installCli,
  openDaemonSocket,
  readAbout,
  releaseBuildUpdater,
} from "../core/bridge";
import type { DaemonClient } from "../core/daemonClient";
import { startEvents, type Events } from "../core/events";
import { FirstScreenContext, createFirstScreen, useFirstScreen } from "../core/firstScreen";
import { desktopNotifier, startNotifier } from "./notifier";
import { ScreenTableContext, type ScreenTable } from "../core/screenTable";
import { createAppStore, type AppStore } from "../core/store";
import { startPage, type PageStart } from "./start";
import { warmTypeScale } from "../ui/typeWarmup";

// Started once for the page's life, once the first screen is on screen: later renders of AppRoot reuse it.
let pageEvents: Events | null = null;
let eventsAsked = false;
const refreshEvents = () => pageEvents?.refresh() ?? Promise.resolve();

function AppRoot({ store, client, bridges }: { store: AppStore; client: DaemonClient | null; bridges: ShellBridges }) {
  const first = useFirstScreen();
  if (client && !eventsAsked) {
    eventsAsked = true;
    first.after(() => {
      pageEvents = startEvents(client, store, undefined, openDaemonSocket);
      void initDebugLog(client);
    });
  }
  return <AppProviders store={store} client={client} refresh={client ? refreshEvents : undefined} initialRoute={null} {...bridges} />;
}

export interface Started {
  store: AppStore;
  client: DaemonClient | null;
  /** Ends the page's React root; the page itself never does, tests must before their document goes. */
  unmount: () => void;
}

export function bootstrap(screens: ScreenTable, element: HTMLElement, start: PageStart = startPage()): Started {
  const { client, setup } = start;
  const store = createAppStore();
  const first = createFirstScreen();
  let bridges: ShellBridges = {};
  if (client) {
    // The first screen is a session or a new one; their code comes in while the engine answers.
    screens.preload?.(["session", "new"]);
    bridges = { installCli, appUpdater, releaseBuildUpdater, readAbout, appUpdates };
    first.after(() => watchAppUpdates(store, appUpdates));
    startNotifier(store, desktopNotifier());
    // Once the first screen is on screen and the lists are in, the fonts of the screens not yet shown are
    // resolved while the page idles; any earlier, that work would hold back the first screen itself.
    first.after(() => {
      const warmOnceSynced = () => {
        if (!store.getState().synced) return false;
        warmTypeScale();
        return true;
      };
      if (warmOnceSynced()) return;
      const stopWaiting = store.subscribe(() => {
        if (warmOnceSynced()) stopWaiting();
      });
    });
  }
  const app = (): ReactNode => <AppRoot store={store} client={client} bridges={bridges} />;
  const tree = (
    <StrictMode>
      <FirstScreenContext.Provider value={first}>
        <PtyViewProvider>
          <ScreenTableContext.Provider value={screens}>
            {setup ? <SetupGate setup={setup}>{app}</SetupGate> : app()}
          </ScreenTableContext.Provider>
        </PtyViewProvider>
      </FirstScreenContext.Provider>
    </StrictMode>
  );
  // In the app the page's markup already shows the starting screen the gate renders first: React takes
  // those nodes over instead of replacing them, so nothing flashes and the progress bar runs on.
  let root: Root;
  if (setup && element.firstElementChild) {
    root = hydrateRoot(element, tree);
  } else {
    root = createRoot(element);
    root.render(tree);
  }
  return { store, client, unmount: () => root.unmount() };
}
