import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { DaemonClient } from "../core/daemonClient";
import { useAppState } from "../core/storeContext";
import type { ProviderRow } from "./onboarding";

export interface ProvidersValue {
  rows: ProviderRow[] | null;
  error: string | null;
  reload: () => Promise<ProviderRow[] | null>;
}

const ProvidersContext = createContext<ProvidersValue>({ rows: null, error: null, reload: async () => null });

export function useProviders(): ProvidersValue {
  return useContext(ProvidersContext);
}

/** The installed agent providers, asked every minute and whenever the stream opens or goes idle. */
export function ProvidersProvider({ client, children }: { client: DaemonClient; children: ReactNode }) {
  const [rows, setRows] = useState<ProviderRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const connection = useAppState((s) => s.connection);

  const reload = useCallback(async () => {
    const number = ++latest.current;
    try {
      const answer = ((await client.providersInstalled()) ?? []) as unknown as ProviderRow[];
      if (number === latest.current) {
        setRows(answer);
        setError(null);
      }
      return answer;
    } catch (reason) {
      if (number === latest.current) setError(reason instanceof Error ? reason.message : String(reason));
      return null;
    }
  }, [client]);

  useEffect(() => {
    if (connection === "open" || connection === "idle") void reload();
  }, [connection, reload]);

  useEffect(() => {
    const timer = setInterval(() => void reload(), 60_000);
    return () => clearInterval(timer);
  }, [reload]);

  const value = useMemo(() => ({ rows, error, reload }), [rows, error, reload]);
  return <ProvidersContext.Provider value={value}>{children}</ProvidersContext.Provider>;
}
