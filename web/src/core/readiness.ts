import { useCallback, useEffect, useRef, useState } from "react";
import type { DaemonClient } from "./daemonClient";
import type { AppStore, EventMessage } from "./store";
import { followEvents, jobKindOf } from "./storeEvents";

export interface PullRequest {
  url?: string;
  [field: string]: unknown;
}

export interface Readiness {
  state: "unknown" | "ready" | "not_ready";
  reasons: string[];
  pr: PullRequest | null;
}

export const UNKNOWN_READINESS: Readiness = { state: "unknown", reasons: [], pr: null };

export function isReadinessEvent(event: EventMessage, session: string): boolean {
  const root = event.root_id ?? null;
  if (root !== null && root !== session && event.agent_id !== session) return false;
  const kind = event.kind;
  if (kind.startsWith("session.pr") || kind === "session.edited" || kind.startsWith("autopilot.")) return true;
  return (kind === "job.done" || kind === "job.failed") && ["session.pr", "goal.check"].includes(String(jobKindOf(event)));
}

export function readinessOf(answer: unknown): Readiness {
  const value = (answer ?? {}) as { ready?: unknown; reasons?: unknown; pr?: unknown };
  return {
    state: value.ready === true ? "ready" : "not_ready",
    reasons: Array.isArray(value.reasons) ? value.reasons.map(String) : [],
    pr: value.pr && typeof value.pr === "object" ? (value.pr as PullRequest) : null,
  };
}

/** A session's readiness for a pull request, asked again whenever the engine's events touch it. */
export function usePrReadiness(client: DaemonClient | null, session: string, store: AppStore): Readiness & { reload: () => void } {
  const [value, setValue] = useState<Readiness>(UNKNOWN_READINESS);
  const [count, setCount] = useState(0);
  const latest = useRef(0);

  const request = useCallback(() => {
    if (!client) return;
    const number = ++latest.current;
    client.prReadiness(session).then(
      (answer) => {
        if (number === latest.current) setValue(readinessOf(answer));
      },
      () => {
        if (number === latest.current) setValue(UNKNOWN_READINESS);
      },
    );
  }, [client, session]);

  useEffect(() => {
    request();
    const stop = followEvents(store, (event) => isReadinessEvent(event, session), request);
    return () => {
      stop();
      latest.current += 1;
    };
  }, [request, store, session, count]);

  const reload = useCallback(() => setCount((n) => n + 1), []);
  return { ...value, reload };
}
