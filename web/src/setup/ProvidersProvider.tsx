import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../core/daemonClient";
import { useAppState } from "../core/storeContext";
import type { InstallEntry, ProviderRow } from "./providers";
import { useInstalls } from "./useInstalls";

export interface ProvidersValue {
  rows: ProviderRow[] | null;
  error: string | null;
  reload: () => Promise<ProviderRow[] | null>;
  installs: Record<string, InstallEntry>;
  install: (provider: string) => void;
  turnOn: (provider: string, path: string) => Promise<void>;
  dismiss: (provider: string) => void;
  remove: (provider: string) => Promise<void>;
  signOut: (provider: string) => Promise<void>;
}

const STAND_BY: ProvidersValue = {
  rows: null,
  error: null,
  reload: async () => null,
  installs: {},
  install: () => {},
  turnOn: async () => {},
  dismiss: () => {},
  remove: async () => {},
  signOut: async () => {},
};

const ProvidersContext = createContext<ProvidersValue>(STAND_BY);

export function useProviders(): ProvidersValue {
  return useContext(ProvidersContext);
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function LiveProviders({ client, pollMs, children }: { client: DaemonClient; pollMs: number; children: ReactNode }) {
  const [rows, setRows] = useState<ProviderRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const connection = useAppState((s) => s.connection);
  const settleRef = useRef<() => void>(() => {});

  const reload = useCallback(async () => {
    const number = ++latest.current;
    try {
      const answer = (await client.providersInstalled()) as unknown;
      const list = (Array.isArray(answer) ? answer : []) as ProviderRow[];
      if (number === latest.current) {
        setRows(list);
        setError(null);
        settleRef.current();
      }
      return list;
    } catch (reason) {
      if (number === latest.current) setError(messageOf(reason));
      return null;
    }
  }, [client]);

  const onDone = useCallback(() => void reload(), [reload]);
  const { installs, start, forget, settle } = useInstalls(client, onDone);
  useEffect(() => {
    settleRef.current = settle;
  }, [settle]);

  useEffect(() => {
    if (connection === "open" || connection === "idle") void reload();
  }, [connection, reload]);

  useEffect(() => {
    const timer = setInterval(() => void reload(), pollMs);
    return () => clearInterval(timer);
  }, [reload, pollMs]);

  const value = useMemo<ProvidersValue>(
    () => ({
      rows,
      error,
      reload,
      installs,
      install: start,
      dismiss: forget,
      turnOn: async (provider, path) => {
        await client.pickProviderInstall(provider, path);
        await reload();
      },
      remove: async (provider) => {
        await client.removeProvider(provider);
        await reload();
      },
      signOut: async (provider) => {
        await client.signOutProvider(provider);
        await reload();
      },
    }),
    [rows, error, reload, installs, start, forget, client],
  );
  return <ProvidersContext.Provider value={value}>{children}</ProvidersContext.Provider>;
}

/** The engine's provider rows for the whole app, kept fresh; without a client only its children. */
export function ProvidersProvider({
  client,
  pollMs = 60_000,
  children,
}: {
  client: DaemonClient | null | undefined;
  pollMs?: number;
  children: ReactNode;
}) {
  if (!client) return <>{children}</>;
  return (
    <LiveProviders client={client} pollMs={pollMs}>
      {children}
    </LiveProviders>
  );
}
