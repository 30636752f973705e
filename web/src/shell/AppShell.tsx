import { Component, Suspense, startTransition, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { EngineHealth } from "../setup/EngineHealth";
import { EngineUpgradeCard, useEngineUpgrade } from "../setup/engineUpgrade";
import { TerminalPanel, TerminalPanelProvider, shellHere } from "../terminal/TerminalPanel";
import {
  bridgePickFolder,
  openUrl as bridgeOpenUrl,
  type AboutInfo,
  type AppUpdater,
  type AppUpdates,
  type PickFolder,
  type ReleaseBuildUpdater,
} from "../core/bridge";
import type { DaemonClient } from "../core/daemonClient";
import { useFirstScreen } from "../core/firstScreen";
import { NO_ENGINE_STATUS, checkEngine, type EngineStatus } from "../core/engineStatus";
import { DEFAULT_ROUTE, askCounter, initialRoute, readLastSession, saveLastSession, type Navigate, type Route } from "../core/routes";
import { useScreenTable, type ScreenProps } from "../core/screenTable";
import { useCloseSession, useSessions } from "../core/sessions";
import type { AppStore, ConnectionState } from "../core/store";
import { useAppState } from "../core/storeContext";
import { unsavedEditText, unsavedEdits, useNewestUnsavedEdit } from "../core/unsavedEdits";
import { ALERT_CLASS, BUTTON_CLASS } from "../ui/uiClasses";

export interface ShellBridges {
  installCli?: () => Promise<{ path: string; target: string }>;
  appUpdater?: AppUpdater;
  appUpdates?: AppUpdates;
  releaseBuildUpdater?: ReleaseBuildUpdater;
  readAbout?: () => Promise<AboutInfo>;
}

export interface AppShellProps extends ShellBridges {
  store: AppStore;
  client: DaemonClient | null;
  refresh?: () => Promise<void>;
  initialRoute?: Route | null;
  openUrl?: (url: string) => Promise<void>;
  pickFolder?: PickFolder;
}

const FULL_BLEED_SCREENS = new Set<Route["screen"]>(["session", "new", "inbox"]);

export function withStreamState(status: EngineStatus, connection: ConnectionState): EngineStatus {
  if (status.state !== "ok") return status;
  if (connection === "unauthorized") {
    return { state: "unreachable", message: "the engine refused the app's token for its event stream. Restart the app." };
  }
  if (connection === "closed") return { state: "unreachable", message: "the event stream dropped; reconnecting…" };
  return status;
}

export function EngineHealthBar({
  status,
  connection,
  onRetry,
  client,
  store,
}: {
  status: EngineStatus;
  connection: ConnectionState;
  onRetry: () => void;
  client: DaemonClient;
  store: AppStore;
}) {
  const upgrade = useEngineUpgrade(client, store);
  const kind = upgrade.state.kind;
  useEffect(() => {
    if (kind === "done") onRetry();
  }, [kind, onRetry]);
  const upgrading = kind === "starting" || kind === "running" ? "running" : kind === "failed" ? "failed" : "idle";
  return (
    <>
      <EngineHealth
        status={status}
        connection={connection}
        onRetry={onRetry}
        onUpgrade={() => void upgrade.start()}
        upgrading={upgrading}
      />
      {kind !== "idle" && (
        <div className="border-b border-line px-4 py-2">
          <EngineUpgradeCard state={upgrade.state} onDismiss={upgrade.dismiss} />
        </div>
      )}
    </>
  );
}

type ScreenActions = Pick<
  ScreenProps,
  "openSession" | "closeSession" | "selectAgent" | "agentsNavigate" | "navigateTo" | "showAllInbox" | "openRule"
>;

export function screenActions(route: Route, navigate: Navigate): Omit<ScreenActions, "closeSession"> {
  return {
    openSession: (root, repo, agent, sheet) =>
      navigate({ screen: "session", root, repo, agent: agent ?? root, ...(sheet ? { sheet } : {}) }),
    selectAgent: (agent, sheet) => {
      if (route.screen !== "session") return;
      navigate({ screen: "session", root: route.root, repo: route.repo, agent, ...(sheet ? { sheet } : {}) });
    },
    agentsNavigate: (target) =>
      navigate(target === "providers" ? { screen: "settings", section: "providers", ask: askCounter() } : { screen: "knowledge" }),
    navigateTo: (screen) => navigate({ screen } as Route),
    showAllInbox: () => navigate({ screen: "inbox" }),
    openRule: (rule) => navigate({ screen: "settings", section: "permissions", rule, ask: askCounter() }),
  };
}

function ScreenSwitch(props: Omit<ScreenProps, keyof ScreenActions>) {
  const { screens } = useScreenTable();
  const { route, navigate } = props;
  const actions = useMemo(() => screenActions(route, navigate), [route, navigate]);
  const closeSession = useCloseSession(navigate);
  const Screen = screens[route.screen];
  const key = route.screen === "session" ? `session:${route.root}` : route.screen === "new" ? `new:${route.repo ?? ""}` : route.screen;
  return <Screen key={key} {...props} {...actions} closeSession={closeSession} />;
}

const LOADING = <p className="p-s4 text-ink-3">Loading…</p>;

interface ScreenFailedProps {
  /** Another screen shown clears the failure. */
  screen: Route["screen"];
  /** Asks for the screen's code again. */
  retry: () => void;
  children: ReactNode;
}

/** A screen whose code couldn't be fetched says so in place of the screen, not as a blank window. */
class ScreenFailed extends Component<ScreenFailedProps, { error: string | null; screen: Route["screen"] }> {
  constructor(props: ScreenFailedProps) {
    super(props);
    this.state = { error: null, screen: props.screen };
  }
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  static getDerivedStateFromProps(props: ScreenFailedProps, state: { screen: Route["screen"] }) {
    return props.screen === state.screen ? null : { error: null, screen: props.screen };
  }
  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" data-testid="screen-failed" className={`${ALERT_CLASS} m-s3 flex items-center gap-3`}>
        <span>Couldn't show this screen: {this.state.error}</span>
        <button
          type="button"
          className={BUTTON_CLASS}
          onClick={() => {
            this.props.retry();
            this.setState({ error: null });
          }}
        >
          Retry
        </button>
      </div>
    );
  }
}

function SessionsFailed({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div role="alert" data-testid="sessions-failed" className={`${ALERT_CLASS} m-s3 flex items-center gap-3`}>
      <span>Couldn't load the sessions: {error}</span>
      <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

const doNothing = async () => {};

export function AppShell({
  store,
  client,
  refresh = doNothing,
  initialRoute: givenRoute = null,
  openUrl = bridgeOpenUrl,
  pickFolder = bridgePickFolder(),
  ...bridges
}: AppShellProps) {
  const { Sidebar, preload } = useScreenTable();
  const sessions = useSessions();
  const connection = useAppState((s) => s.connection);
  const storeError = useAppState((s) => s.error);
  const workspaces = useAppState((s) => s.workspaces);
  // With the lists already in (they load while the onboarding check runs), the first render shows the
  // chosen screen beside the rows rather than a loading line for one more render.
  const [route, setRoute] = useState<Route | null>(
    () => givenRoute ?? (sessions.repos !== null ? initialRoute(sessions.repos, sessions.sessions, readLastSession()) : null),
  );
  const [status, setStatus] = useState<EngineStatus>(client ? { state: "connecting" } : NO_ENGINE_STATUS);

  useEffect(() => {
    if (route === null && sessions.repos !== null) {
      setRoute((current) => current ?? initialRoute(sessions.repos ?? [], sessions.sessions, readLastSession()));
    }
  }, [route, sessions.repos, sessions.sessions]);

  useEffect(() => {
    if (route?.screen === "session") saveLastSession(route.root, route.repo);
  }, [route]);

  const first = useFirstScreen();
  const settled = sessions.repos !== null || sessions.error !== null;
  useEffect(() => {
    if (settled) first.shown();
  }, [settled, first]);

  const recheck = useCallback(() => {
    if (client) void checkEngine(client).then(setStatus);
  }, [client]);
  useEffect(recheck, [recheck]);
  useEffect(() => {
    if (connection === "open") recheck();
  }, [connection, recheck]);

  // A screen's code is fetched when it is first shown; as a transition, the current screen stays until the
  // next one can show, rather than a loading line for the few milliseconds of the fetch.
  // While an edit is unsaved, leaving would drop it: the editor comes back instead, with a notice of why.
  const [refused, setRefused] = useState(false);
  const held = useNewestUnsavedEdit();
  useEffect(() => {
    if (!held) setRefused(false);
  }, [held]);
  const navigate: Navigate = useCallback(
    (next) => {
      const edit = unsavedEdits.newest();
      if (edit) {
        setRefused(true);
        edit.reveal?.();
        return;
      }
      setRefused(false);
      preload?.([next.screen]);
      startTransition(() => setRoute(next));
    },
    [preload],
  );
  const shown = withStreamState(status, connection);
  const layoutRoute = route ?? DEFAULT_ROUTE;
  const here = useMemo(() => shellHere(route, sessions.repos ?? [], workspaces), [route, sessions.repos, workspaces]);

  return (
    <TerminalPanelProvider client={client} here={here}>
      <div className="flex h-full bg-canvas text-ink">
        <Sidebar route={layoutRoute} navigate={navigate} refresh={refresh} openUrl={openUrl} />
        <div className="flex min-w-0 flex-1 flex-col">
          {client ? (
            <EngineHealthBar status={shown} connection={connection} onRetry={recheck} client={client} store={store} />
          ) : (
            <EngineHealth status={shown} connection={connection} onRetry={recheck} />
          )}
          <main
            data-testid="main"
            className={`relative min-h-0 flex-1 ${FULL_BLEED_SCREENS.has(layoutRoute.screen) ? "overflow-hidden" : "overflow-auto p-s4"}`}
          >
            {/* The inbox shows the store's error itself, with its Retry: one alert, not two. */}
            {storeError && layoutRoute.screen !== "inbox" && (
              <div role="alert" data-testid="store-error" className="bg-sap-soft px-4 py-1 text-sm text-sap">
                {storeError}
              </div>
            )}
            {!client ? (
              <p className="p-s4 text-ink-2">Nothing to show without an engine.</p>
            ) : route ? (
              <ScreenFailed screen={route.screen} retry={() => preload?.([route.screen])}>
                <Suspense fallback={LOADING}>
                  <ScreenSwitch
                    route={route}
                    navigate={navigate}
                    client={client}
                    store={store}
                    refresh={refresh}
                    openUrl={openUrl}
                    pickFolder={pickFolder}
                    {...bridges}
                  />
                </Suspense>
              </ScreenFailed>
            ) : sessions.error ? (
              <SessionsFailed error={sessions.error} onRetry={() => void sessions.reload()} />
            ) : (
              LOADING
            )}
          </main>
          {/* A bar under the main area, not a toast over it: a toast there covers a sheet's footer and its buttons. */}
          {refused && held && (
            <div role="alert" data-testid="unsaved-edit-notice" className="border-t border-line bg-sap-soft px-4 py-2 text-sm text-sap">
              {unsavedEditText(held.what)}
            </div>
          )}
          <TerminalPanel />
        </div>
      </div>
    </TerminalPanelProvider>
  );
}
