import { useCallback, useContext, useEffect, useRef, useState } from "react";
import type { EventMessage } from "./store";
import { StoreContext } from "./storeContext";
import { useMounted } from "./mounted";

export type JobStatus = "starting" | "running" | "done" | "failed";

export interface JobState {
  label: string;
  status: JobStatus;
  id?: string;
  progress: string[];
  error?: string;
  result?: unknown;
}

export interface JobHandle {
  job: JobState | null;
  busy: boolean;
  start: (label: string, run: () => Promise<{ job: string }>, onDone?: (result: unknown) => void) => Promise<void>;
  clear: () => void;
}

function progressLine(payload: Record<string, unknown>): string | null {
  for (const field of ["text", "url", "line"]) if (typeof payload[field] === "string") return payload[field] as string;
  return null;
}

/** Applies one job event to a running job; null when the event does not concern it. */
export function applyJobEvent(job: JobState, event: EventMessage): JobState | null {
  const payload = event.payload ?? {};
  if (job.status !== "running" || payload.job !== job.id) return null;
  switch (event.kind) {
    case "job.progress": {
      const line = progressLine(payload);
      return line === null ? null : { ...job, progress: [...job.progress, line] };
    }
    case "job.done":
      return { ...job, status: "done", result: payload.result };
    case "job.failed": {
      const error = payload.error as { message?: unknown } | undefined;
      return { ...job, status: "failed", error: typeof error?.message === "string" ? error.message : "the job failed" };
    }
    default:
      return null;
  }
}

/** Starts one engine job and follows its events in the store's recent list until it ends. */
export function useJob(): JobHandle {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useJob needs a <StoreContext.Provider>");
  const [job, setJob] = useState<JobState | null>(null);
  const current = useRef<JobState | null>(null);
  const watermark = useRef(0);
  const onDone = useRef<((result: unknown) => void) | undefined>(undefined);
  const generation = useRef(0);

  const mounted = useMounted();
  // A job's answer can land after its form is gone: it sets no state then.
  const put = useCallback(
    (next: JobState | null) => {
      current.current = next;
      if (mounted.current) setJob(next);
    },
    [mounted],
  );

  const start = useCallback<JobHandle["start"]>(
    async (label, run, done) => {
      const mine = ++generation.current;
      watermark.current = store.getState().lastEventId;
      onDone.current = done;
      put({ label, status: "starting", progress: [] });
      try {
        const answer = await run();
        if (mine === generation.current) put({ label, status: "running", id: answer.job, progress: [] });
      } catch (reason) {
        if (mine === generation.current) {
          put({ label, status: "failed", progress: [], error: reason instanceof Error ? reason.message : String(reason) });
        }
      }
    },
    [store, put],
  );

  const clear = useCallback(() => {
    generation.current += 1;
    put(null);
  }, [put]);

  const runningId = job?.status === "running" ? job.id : undefined;
  useEffect(() => {
    if (runningId === undefined) return;
    const scan = () => {
      const fresh = store.getState().recent.filter((event) => event.id > watermark.current);
      if (fresh.length === 0) return;
      watermark.current = fresh[fresh.length - 1].id;
      for (const event of fresh) {
        const state = current.current;
        if (!state || state.id !== runningId) return;
        const next = applyJobEvent(state, event);
        if (!next) continue;
        put(next);
        if (next.status === "done") onDone.current?.(next.result);
      }
    };
    const stop = store.subscribe(scan);
    scan();
    return stop;
  }, [store, runningId, put]);

  return { job, busy: job?.status === "starting" || job?.status === "running", start, clear };
}
