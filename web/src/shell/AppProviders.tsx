import { Suspense, useCallback, useEffect, useState } from "react";
import { anySignedIn, isOnboarded, markOnboarded, type ProviderRow } from "../setup/providers";
import { ProvidersProvider } from "../setup/ProvidersProvider";
import { StartingScreen } from "../setup/frame";
import { AppShell, type AppShellProps } from "./AppShell";
import { bridgePickFolder, openUrl } from "../core/bridge";
import { DaemonContext, DaemonError, type DaemonClient } from "../core/daemonClient";
import { useFirstScreen } from "../core/firstScreen";
import { lazyComponent } from "../ui/lazyComponent";
import { plainError } from "../core/plainError";
import type { Route } from "../core/routes";
import { SessionsProvider } from "../core/sessions";
import { StoreContext } from "../core/storeContext";
import { UsageProvider } from "../core/UsageProvider";

// A first run's steps: their code stays out of the start-up script.
const Onboarding = lazyComponent(() => import("../setup/Onboarding").then((m) => m.Onboarding));

type GateState =
  | { kind: "checking"; error: string | null }
  | { kind: "onboarding"; rows: ProviderRow[] }
  | { kind: "app"; route: Route | null };

export function OnboardingGate(props: AppShellProps) {
  const { client } = props;
  const [state, setState] = useState<GateState>(() =>
    client && !isOnboarded() ? { kind: "checking", error: null } : { kind: "app", route: null },
  );
  const [attempt, setAttempt] = useState(0);
  const checking = state.kind === "checking" && state.error === null;
  const first = useFirstScreen();
  // The shell says when its lists are in; the onboarding and a failed check are first screens themselves.
  const ownScreen = state.kind === "onboarding" || (state.kind === "checking" && state.error !== null);
  useEffect(() => {
    if (ownScreen) first.shown();
  }, [ownScreen, first]);

  useEffect(() => {
    if (!client || !checking) return;
    let current = true;
    client.providersInstalled().then(
      (answer) => {
        if (!current) return;
        const rows = (Array.isArray(answer) ? answer : []) as unknown as ProviderRow[];
        if (!anySignedIn(rows)) {
          setState({ kind: "onboarding", rows });
          return;
        }
        markOnboarded();
        setState({ kind: "app", route: null });
      },
      (reason: unknown) => {
        if (!current) return;
        if (reason instanceof DaemonError && reason.status === 404) setState({ kind: "app", route: null });
        else setState({ kind: "checking", error: plainError(reason instanceof Error ? reason.message : String(reason)) });
      },
    );
    return () => {
      current = false;
    };
  }, [client, checking, attempt]);

  const retry = useCallback(() => {
    setState({ kind: "checking", error: null });
    setAttempt((n) => n + 1);
  }, []);

  if (state.kind === "checking") return <StartingScreen error={state.error} onRetry={retry} />;
  if (state.kind === "onboarding" && client) {
    return (
      <Suspense fallback={<StartingScreen />}>
        <Onboarding
        client={client}
        providers={state.rows}
        openUrl={openUrl}
        pickFolder={bridgePickFolder()}
          onDone={(route) => setState({ kind: "app", route })}
        />
      </Suspense>
    );
  }
  const route = state.kind === "app" ? (state.route ?? props.initialRoute ?? null) : (props.initialRoute ?? null);
  const shell = <AppShell {...props} initialRoute={route} />;
  return client ? <ProvidersProvider client={client}>{shell}</ProvidersProvider> : shell;
}

export function AppProviders(props: AppShellProps & { client: DaemonClient | null }) {
  return (
    <StoreContext.Provider value={props.store}>
      <DaemonContext.Provider value={props.client}>
        <SessionsProvider client={props.client}>
          <UsageProvider client={props.client}>
            <OnboardingGate {...props} />
          </UsageProvider>
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>
  );
}
