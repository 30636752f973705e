import { render } from "@testing-library/react";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { ProvidersProvider } from "../../setup/ProvidersProvider";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { SettingsScreen } from "./SettingsScreen";

/** Settings over a fake engine: quiet defaults for every section, overridden by `routes`. */
export function mountSettings(routes: Record<string, RouteAnswer>, repos: { repo_root: string; name: string }[] = []) {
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
  render(
    <StoreContext.Provider value={createAppStore()}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <ProvidersProvider client={daemon.client}>
            <SettingsScreen client={daemon.client} />
          </ProvidersProvider>
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return daemon;
}
