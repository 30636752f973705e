import { Suspense, useEffect, useState, type ReactNode } from "react";
import { waitForEngine } from "../core/engineStatus";
import { useFirstScreen } from "../core/firstScreen";
import { lazyComponent } from "../ui/lazyComponent";
import { usePtyViews } from "../terminal/PtyViewProvider";
import { StartingScreen } from "./frame";
import type { SetupBridge } from "./setupBridge";

// Shown only when the engine is missing or broken: its code stays out of the start-up script.
const EngineSetupScreen = lazyComponent(() => import("./EngineSetupScreen").then((m) => m.EngineSetupScreen));

type GateState = { kind: "connecting" } | { kind: "ready" } | { kind: "setup"; reason: string };

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** Renders the app only once the engine answers; until then the starting or the engine setup screen. */
export function SetupGate({ setup, children }: { setup: SetupBridge; children: () => ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "connecting" });
  const recheck = usePtyViews()?.recheck;

  useEffect(() => {
    let alive = true;
    waitForEngine(setup.connect, () => alive).then(
      () => alive && setState({ kind: "ready" }),
      (reason: unknown) => alive && setState({ kind: "setup", reason: messageOf(reason) }),
    );
    return () => {
      alive = false;
    };
  }, [setup]);

  // The engine setup screen is the first screen: what waits for one starts with it.
  const first = useFirstScreen();
  useEffect(() => {
    if (state.kind === "setup") first.shown();
  }, [state.kind, first]);

  // The views' status depends on the engine's tmux: ask again now that it runs.
  useEffect(() => {
    if (state.kind === "ready") recheck?.();
  }, [state.kind, recheck]);

  if (state.kind === "ready") return <>{children()}</>;
  if (state.kind === "setup") {
    return (
      <Suspense fallback={<StartingScreen />}>
        <EngineSetupScreen setup={setup} reason={state.reason} onReady={() => setState({ kind: "ready" })} />
      </Suspense>
    );
  }
  return <StartingScreen />;
}
