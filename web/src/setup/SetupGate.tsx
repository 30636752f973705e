import { useEffect, useState, type ReactNode } from "react";
import { waitForEngine } from "../core/engineStatus";
import { usePtyViews } from "../terminal/PtyViewProvider";
import { EngineSetupScreen } from "./EngineSetupScreen";
import { StartingScreen } from "./frame";
import type { SetupBridge } from "./setupBridge";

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

  // The views' status depends on the engine's tmux: ask again now that it runs.
  useEffect(() => {
    if (state.kind === "ready") recheck?.();
  }, [state.kind, recheck]);

  if (state.kind === "ready") return <>{children()}</>;
  if (state.kind === "setup") {
    return <EngineSetupScreen setup={setup} reason={state.reason} onReady={() => setState({ kind: "ready" })} />;
  }
  return <StartingScreen />;
}
