import { useCallback, useEffect, useState, type ReactNode } from "react";
import { waitForEngine } from "../core/engineStatus";
import { plainError } from "../core/plainError";
import { ALERT_CLASS, BUTTON_CLASS, PAGE_TITLE_CLASS } from "../core/uiClasses";
import { usePtyViews } from "../terminal/PtyViewProvider";
import type { SetupBridge } from "./setupBridge";
import { StartingScreen } from "./StartingScreen";

type GateState = { kind: "waiting" } | { kind: "ready" } | { kind: "setup"; reason: string };

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** Stand-in for the engine setup screen: names the reason and tries the connection again. */
function EngineSetup({ reason, onRetry }: { reason: string; onRetry: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 bg-canvas p-s4 text-ink">
      <h1 className={PAGE_TITLE_CLASS}>The engine isn't ready</h1>
      <p role="alert" data-testid="setup-reason" className={`${ALERT_CLASS} max-w-xl`}>
        {plainError(reason)}
      </p>
      <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

export function SetupGate({ setup, children }: { setup: SetupBridge; children: () => ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "waiting" });
  const [attempt, setAttempt] = useState(0);
  const views = usePtyViews();
  const recheck = views?.recheck;

  useEffect(() => {
    let mounted = true;
    waitForEngine(setup.connect, () => mounted).then(
      () => {
        if (mounted) setState({ kind: "ready" });
      },
      (reason: unknown) => {
        if (mounted) setState({ kind: "setup", reason: messageOf(reason) });
      },
    );
    return () => {
      mounted = false;
    };
  }, [setup, attempt]);

  useEffect(() => {
    if (state.kind === "ready") recheck?.();
  }, [state.kind, recheck]);

  const retry = useCallback(() => {
    setState({ kind: "waiting" });
    setAttempt((n) => n + 1);
  }, []);

  if (state.kind === "waiting") return <StartingScreen />;
  if (state.kind === "setup") return <EngineSetup reason={state.reason} onRetry={retry} />;
  return <>{children()}</>;
}
