import { useCallback, useEffect, useRef, useState } from "react";
import type { DaemonClient } from "../core/daemonClient";
import type { AppStore } from "../core/store";
import { ALERT_CLASS, BUTTON_CLASS, GHOST_BUTTON_CLASS } from "../ui/uiClasses";
import { takeNewEvents } from "./storeEvents";
import { CodeText } from "../ui/CodeText";

export type UpgradeState =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "running"; job: string; stage: string | null }
  | { kind: "done" }
  | { kind: "failed"; lines: string[]; message: string };

const DEFAULT_FAILURE = "uv tool upgrade vostrel didn't finish";

export function useEngineUpgrade(client: DaemonClient, store: AppStore) {
  const [state, setState] = useState<UpgradeState>({ kind: "idle" });
  const lastSeen = useRef(0);

  const start = useCallback(async () => {
    lastSeen.current = store.getState().lastEventId;
    setState({ kind: "starting" });
    try {
      const answer = await client.upgradeEngine();
      setState({ kind: "running", job: String(answer?.job ?? ""), stage: null });
    } catch (reason) {
      setState({ kind: "failed", lines: [], message: reason instanceof Error ? reason.message : String(reason) });
    }
  }, [client, store]);

  const job = state.kind === "running" ? state.job : null;
  useEffect(() => {
    if (job === null) return;
    const read = () => {
      for (const event of takeNewEvents(store, lastSeen)) {
        if (event.payload?.job !== job) continue;
        const payload = event.payload;
        if (event.kind === "job.progress") {
          const stage = typeof payload.stage === "string" ? payload.stage : typeof payload.text === "string" ? payload.text : null;
          setState((current) => (current.kind === "running" ? { ...current, stage } : current));
        } else if (event.kind === "job.done") {
          setState({ kind: "done" });
        } else if (event.kind === "job.failed") {
          const error = (payload.error ?? {}) as { tail?: unknown; message?: unknown };
          setState({
            kind: "failed",
            lines: Array.isArray(error.tail) ? error.tail.map(String) : [],
            message: typeof error.message === "string" ? error.message : DEFAULT_FAILURE,
          });
        }
      }
    };
    read();
    return store.subscribe(read);
  }, [job, store]);

  const dismiss = useCallback(() => setState({ kind: "idle" }), []);
  return { state, start, dismiss };
}

export function EngineUpgradeCard({ state, onDismiss }: { state: UpgradeState; onDismiss: () => void }) {
  if (state.kind === "idle") return null;
  const busy = state.kind === "starting" || state.kind === "running";
  const look = state.kind === "failed" ? ALERT_CLASS : state.kind === "done" ? "bg-pass-soft text-sm text-ink rounded-md px-3 py-2" : "bg-canvas-2 text-sm text-ink rounded-md px-3 py-2";
  return (
    <div role="status" aria-label="Engine update" data-testid="upgrade-card" data-state={state.kind} className={look}>
      <div className="flex items-center gap-2">
        {busy && <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-branch border-t-transparent" />}
        <span>
          {state.kind === "starting" && "Starting the update…"}
          {state.kind === "running" && (
            <>
              Updating vostrel… {state.stage && <span className="text-ink-3">{state.stage}</span>}
            </>
          )}
          {state.kind === "done" && "Updated. The engine restarts itself; the app reconnects to the new one in a moment."}
          {state.kind === "failed" && (
            <>
              The update didn't finish: <CodeText text={state.message} />
            </>
          )}
        </span>
        {!busy && (
          <button type="button" className={`${state.kind === "failed" ? BUTTON_CLASS : GHOST_BUTTON_CLASS} ml-auto`} onClick={onDismiss}>
            Dismiss
          </button>
        )}
      </div>
      {state.kind === "failed" && state.lines.length > 0 && (
        <pre data-testid="upgrade-log" className="mt-2 max-h-40 overflow-auto whitespace-pre-wrap font-mono text-xs">
          {state.lines.join("\n")}
        </pre>
      )}
    </div>
  );
}
