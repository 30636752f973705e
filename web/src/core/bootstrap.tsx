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
  appUpdater,
  appUpdates,
  createAppClient,
  initDebugLog,
  installCli,
  openDaemonSocket,
  readAbout,
  releaseBuildUpdater,
} from "./bridge";
import type { DaemonClient } from "./daemonClient";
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

export interface Started {
  store: AppStore;
  client: DaemonClient | null;
}

export function bootstrap(screens: ScreenTable, element: HTMLElement): Started {
  applyTheme(readTheme());
  const store = createAppStore();
  const inApp = isInApp();
  const client = inApp ? createAppClient() : null;
  let setup: SetupBridge | null = null;
  let bridges: ShellBridges = {};
  if (client) {
    setup = createSetupBridge();
    bridges = { installCli, appUpdater, releaseBuildUpdater, readAbout, appUpdates };
    watchAppUpdates(store, appUpdates);
    startNotifier(store, desktopNotifier());
  }
  const app = (): ReactNode => <AppRoot store={store} client={client} bridges={bridges} />;
  createRoot(element).render(
    <StrictMode>
      <PtyViewProvider>
        <ScreenTableContext.Provider value={screens}>
          {setup ? <SetupGate setup={setup}>{app}</SetupGate> : app()}
        </ScreenTableContext.Provider>
      </PtyViewProvider>
    </StrictMode>,
  );
  return { store, client };
}
