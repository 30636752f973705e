import { useCallback, useContext, useEffect, useRef, useState } from "react";
import type { DaemonClient } from "../core/daemonClient";
import type { EventMessage } from "../core/store";
import { StoreContext } from "../core/storeContext";
import type { InstallEntry } from "./providers";
import { takeNewEvents } from "./storeEvents";

type Installs = Record<string, InstallEntry>;

interface Token {
  job: string | null;
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/** Starts provider installs on the engine and follows each through its own job's events. */
export function useInstalls(client: DaemonClient | null, onDone: (provider: string) => void) {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useInstalls needs a <StoreContext.Provider>");
  const [installs, setInstalls] = useState<Installs>({});
  const pending = useRef(new Map<string, Token>());
  const lastRead = useRef(0);
  const buffer = useRef<EventMessage[]>([]);
  const done = useRef(onDone);
  useEffect(() => {
    done.current = onDone;
  }, [onDone]);

  const patch = useCallback((provider: string, change: (entry: InstallEntry) => InstallEntry) => {
    setInstalls((current) => {
      const entry = current[provider];
      if (!entry) return current; // Forgotten: never recreated by a late event.
      return { ...current, [provider]: change(entry) };
    });
  }, []);

  const apply = useCallback(
    (provider: string, event: EventMessage) => {
      const payload = event.payload ?? {};
      if (event.kind === "job.progress") {
        const line = typeof payload.line === "string" ? payload.line : typeof payload.text === "string" ? payload.text : null;
        if (line !== null) patch(provider, (entry) => ({ ...entry, lines: [...entry.lines, line] }));
      } else if (event.kind === "job.done") {
        pending.current.delete(provider);
        patch(provider, (entry) => ({ ...entry, status: "done" }));
        done.current(provider);
      } else if (event.kind === "job.failed") {
        pending.current.delete(provider);
        const error = (payload.error ?? {}) as { message?: unknown };
        const message = typeof error.message === "string" ? error.message : "the installer failed";
        patch(provider, (entry) => ({ ...entry, status: "failed", error: message }));
      }
    },
    [patch],
  );

  const someoneWaitsForJob = () => [...pending.current.values()].some((token) => token.job === null);

  const tidy = useCallback(
    (provider: string | null, job: string | null) => {
      if (provider !== null && job !== null) {
        const mine = buffer.current.filter((event) => event.payload?.job === job);
        buffer.current = buffer.current.filter((event) => event.payload?.job !== job);
        for (const event of mine) {
          if (pending.current.get(provider)?.job !== job) break;
          apply(provider, event);
        }
      }
      if (!someoneWaitsForJob()) buffer.current = [];
    },
    [apply],
  );

  const read = useCallback(() => {
    if (pending.current.size === 0) return;
    for (const event of takeNewEvents(store, lastRead)) {
      const job = event.payload?.job;
      if (!event.kind.startsWith("job.") || typeof job !== "string") continue;
      const owner = [...pending.current.entries()].find(([, token]) => token.job === job);
      if (owner) apply(owner[0], event);
      else if (someoneWaitsForJob()) buffer.current.push(event);
    }
  }, [store, apply]);

  useEffect(() => store.subscribe(read), [store, read]);

  const start = useCallback(
    (provider: string) => {
      if (!client) return;
      if (pending.current.size === 0) lastRead.current = store.getState().lastEventId;
      const token: Token = { job: null };
      pending.current.set(provider, token);
      setInstalls((current) => ({ ...current, [provider]: { status: "starting", lines: [] } }));
      client.installProvider(provider).then(
        (answer) => {
          if (pending.current.get(provider) !== token) return tidy(null, null);
          read();
          const job = String(answer?.job ?? "");
          token.job = job;
          setInstalls((current) => ({ ...current, [provider]: { status: "running", lines: current[provider]?.lines ?? [], job } }));
          tidy(provider, job);
        },
        (reason: unknown) => {
          if (pending.current.get(provider) !== token) return tidy(null, null);
          pending.current.delete(provider);
          setInstalls((current) => ({ ...current, [provider]: { status: "failed", lines: current[provider]?.lines ?? [], error: messageOf(reason) } }));
          tidy(null, null);
        },
      );
    },
    [client, store, read, tidy],
  );

  const forget = useCallback(
    (provider: string) => {
      pending.current.delete(provider);
      tidy(null, null);
      setInstalls((current) => {
        if (!(provider in current)) return current;
        const next = { ...current };
        delete next[provider];
        return next;
      });
    },
    [tidy],
  );

  const settle = useCallback(() => {
    setInstalls((current) => {
      if (!Object.values(current).some((entry) => entry.status === "done")) return current;
      return Object.fromEntries(Object.entries(current).filter(([, entry]) => entry.status !== "done"));
    });
  }, []);

  return { installs, start, forget, settle };
}
