import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { coalesce } from "./coalesce";
import type { DaemonClient } from "./daemonClient";
import { useFirstScreenPresented } from "./firstScreen";
import { useAppState } from "./storeContext";
import type { UsageAnswer } from "./usage";

export interface UsageValue {
  usage: UsageAnswer | null;
  error: string | null;
  reload: () => Promise<void>;
}

const OUTSIDE: UsageValue = { usage: null, error: null, reload: async () => {} };
const UsageContext = createContext<UsageValue>(OUTSIDE);

export function useUsage(): UsageValue {
  return useContext(UsageContext);
}

export function UsageProvider({
  client,
  pollInterval = 60_000,
  children,
}: {
  client: DaemonClient | null;
  pollInterval?: number;
  children: ReactNode;
}) {
  const [usage, setUsage] = useState<UsageAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const loader = useMemo(
    () =>
      coalesce(async () => {
        if (!client) return;
        try {
          setUsage((await client.usage()) as unknown as UsageAnswer);
          setError(null);
        } catch (reason) {
          setError(reason instanceof Error ? reason.message : String(reason));
        }
      }),
    [client],
  );
  const connection = useAppState((s) => s.connection);
  // Asked once the first screen is out; by then the event stream is on its way, so the first ask waits
  // for it to open rather than asking twice.
  const presented = useFirstScreenPresented();

  useEffect(() => {
    if (presented && (connection === "open" || connection === "idle")) void loader.call();
  }, [presented, connection, loader]);

  useEffect(() => {
    if (!client || !presented) return;
    const timer = setInterval(() => void loader.call(), pollInterval);
    return () => clearInterval(timer);
  }, [client, presented, loader, pollInterval]);

  const value = useMemo(() => ({ usage, error, reload: loader.call }), [usage, error, loader]);
  return <UsageContext.Provider value={value}>{children}</UsageContext.Provider>;
}
