// The job panel and job hook the setup screens share. The app's own screens will bring the same pieces to
// core; until then these live here.
import { useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import type { JobAnswer } from "../core/daemonClient";
import { StoreContext } from "../core/storeContext";
import { BUTTON_CLASS } from "../core/uiClasses";
import { IndeterminateBar, QUIET_BUTTON_CLASS } from "./frame";
import { takeNewEvents } from "./storeEvents";

export type JobLogStatus = "running" | "done" | "failed";

export function JobLog({
  title,
  status,
  lines,
  failure,
  onRetry,
  other,
  label,
  testId,
  children,
}: {
  title: ReactNode;
  status: JobLogStatus;
  lines: readonly string[];
  failure?: { headline: string; message: string };
  onRetry?: () => void;
  other?: { label: string; onClick: () => void };
  label: string;
  testId: string;
  children?: ReactNode;
}) {
  const shown = lines.slice(-6);
  return (
    <section
      aria-label={label}
      data-testid={testId}
      data-state={status}
      className="flex flex-col gap-3 rounded-lg border border-line-strong bg-surface p-4"
    >
      <div className="flex items-center gap-2 text-sm">
        <span className="flex min-w-0 flex-1 items-center gap-2">{title}</span>
        <span className={`font-mono text-[11px] uppercase tracking-wider ${status === "failed" ? "text-fail" : status === "done" ? "text-pass" : "text-ink-3"}`}>
          {status === "failed" ? "stopped" : status === "done" ? "done" : "running"}
        </span>
      </div>
      {status === "running" ? (
        <IndeterminateBar label={label} />
      ) : (
        <div className={`h-1 w-full rounded-full ${status === "failed" ? "bg-fail" : "bg-pass"}`} />
      )}
      {shown.length > 0 && (
        <ol data-testid={`${testId}-lines`} className="flex flex-col gap-0.5 overflow-hidden font-mono text-xs text-ink-2">
          {shown.map((line, index) => (
            <li key={`${lines.length - shown.length + index}`} className="truncate">
              {line}
            </li>
          ))}
        </ol>
      )}
      {status === "failed" && failure && (
        <div role="alert" data-testid={`${testId}-failed`} className="flex flex-wrap items-center gap-3 rounded-md bg-fail-soft px-3 py-2 text-sm text-fail">
          <span className="min-w-0 flex-1">
            <b>{failure.headline}</b> {failure.message}
          </span>
          {onRetry && (
            <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
              Retry
            </button>
          )}
          {other && (
            <button type="button" className={QUIET_BUTTON_CLASS} onClick={other.onClick}>
              {other.label}
            </button>
          )}
        </div>
      )}
      {children}
    </section>
  );
}

export interface JobState {
  label: string;
  status: "starting" | "running" | "done" | "failed";
  id: string | null;
  progress: string[];
  error: string | null;
  result: unknown;
}

/** Starts one engine job and follows it through the store's recent events. */
export function useJob() {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useJob needs a <StoreContext.Provider>");
  const [job, setJob] = useState<JobState | null>(null);
  const generation = useRef(0);
  const lastSeen = useRef(0);
  const onDone = useRef<((result: unknown) => void) | undefined>(undefined);

  const start = useCallback(
    (label: string, call: () => Promise<JobAnswer>, done?: (result: unknown) => void) => {
      const mine = ++generation.current;
      lastSeen.current = store.getState().lastEventId;
      onDone.current = done;
      setJob({ label, status: "starting", id: null, progress: [], error: null, result: null });
      call().then(
        (answer) => {
          if (mine !== generation.current) return;
          const id = String(answer?.job ?? "");
          setJob((current) => (current ? { ...current, status: "running", id } : current));
        },
        (reason: unknown) => {
          if (mine !== generation.current) return;
          const error = reason instanceof Error ? reason.message : String(reason);
          setJob((current) => (current ? { ...current, status: "failed", error } : current));
        },
      );
    },
    [store],
  );

  const clear = useCallback(() => {
    generation.current += 1;
    setJob(null);
  }, []);

  const running = job?.status === "running" ? job.id : null;
  useEffect(() => {
    if (running === null) return;
    const read = () => {
      for (const event of takeNewEvents(store, lastSeen)) {
        const payload = event.payload ?? {};
        if (payload.job !== running) continue;
        if (event.kind === "job.progress") {
          const text = [payload.text, payload.url, payload.line].find((value) => typeof value === "string") as string | undefined;
          if (text !== undefined) setJob((current) => (current?.status === "running" ? { ...current, progress: [...current.progress, text] } : current));
        } else if (event.kind === "job.done") {
          setJob((current) => (current ? { ...current, status: "done", result: payload.result } : current));
          onDone.current?.(payload.result);
        } else if (event.kind === "job.failed") {
          const error = (payload.error ?? {}) as { message?: unknown };
          const message = typeof error.message === "string" ? error.message : "the job failed";
          setJob((current) => (current ? { ...current, status: "failed", error: message } : current));
        }
      }
    };
    read();
    return store.subscribe(read);
  }, [running, store]);

  const busy = job?.status === "starting" || job?.status === "running";
  return { job, busy, start, clear };
}
