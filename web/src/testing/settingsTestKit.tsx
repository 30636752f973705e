import { act, render } from "@testing-library/react";
import { DaemonContext } from "../core/daemonClient";
import { SessionsProvider } from "../core/sessions";
import { createAppStore, type AppStore } from "../core/store";
import { StoreContext } from "../core/storeContext";
import { ProvidersProvider } from "../setup/ProvidersProvider";
import { fakeDaemon, type FakeDaemon, type RouteAnswer } from "./fakeDaemon";
import { SettingsScreen } from "../screens/settings/SettingsScreen";

export interface SettingsWorld extends FakeDaemon {
  store: AppStore;
  /** One event on the store's stream, as the engine would send it. */
  event: (kind: string, payload: Record<string, unknown>) => void;
  /** Leaves Settings (another screen in its place) or opens it again; the app's providers stay. */
  show: (settings: boolean) => void;
}

/** Settings over a fake engine: quiet defaults for every section, overridden by `routes`. */
export function mountSettings(routes: Record<string, RouteAnswer>, repos: { repo_root: string; name: string }[] = []): SettingsWorld {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: repos },
    "GET /v1/sessions": { body: [] },
    "GET /v1/debug": { body: { staff: false } },
    "GET /v1/user-settings": { body: { claude_permission_mode: "default" } },
    "GET /v1/providers/installed": { body: [] },
    "GET /v1/doctor": { body: [] },
    "GET /v1/meta": { body: { engine_version: "1.2.0", api_version: "1", airgap: false } },
    ...routes,
  });
  const store = createAppStore();
  const tree = (settings: boolean) => (
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <ProvidersProvider client={daemon.client}>
            {settings ? <SettingsScreen client={daemon.client} /> : <p>another screen</p>}
          </ProvidersProvider>
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>
  );
  const view = render(tree(true));
  let id = 0;
  return {
    ...daemon,
    store,
    event: (kind, payload) => act(() => store.dispatch({ type: "stream", message: { type: "event", id: ++id, kind, payload } })),
    show: (settings) => view.rerender(tree(settings)),
  };
}
