import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { invoke, isInApp } from "../platform";

export type ViewStatus = { kind: "ready"; tmux: string } | { kind: "unusable"; message: string };

export interface PtyViews {
  status: "pending" | ViewStatus;
  recheck: () => void;
  copy: (text: string) => Promise<void>;
  paste: () => Promise<string>;
}

const PtyViewContext = createContext<PtyViews | null>(null);

export function usePtyViews(): PtyViews | null {
  return useContext(PtyViewContext);
}

function InAppPtyViews({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<PtyViews["status"]>("pending");
  const recheck = useCallback(() => {
    invoke("pty_view_status").then(
      (answer) => setStatus(answer as ViewStatus),
      (reason: unknown) => setStatus({ kind: "unusable", message: String(reason) }),
    );
  }, []);
  useEffect(recheck, [recheck]);
  const value = useMemo<PtyViews>(
    () => ({
      status,
      recheck,
      copy: async (text) => {
        await invoke("pty_view_copy", { text });
      },
      paste: async () => String(await invoke("pty_view_paste")),
    }),
    [status, recheck],
  );
  return <PtyViewContext.Provider value={value}>{children}</PtyViewContext.Provider>;
}

/** Offers the terminal views inside the application; outside it the context holds nothing. */
export function PtyViewProvider({ children }: { children: ReactNode }) {
  if (!isInApp()) return <>{children}</>;
  return <InAppPtyViews>{children}</InAppPtyViews>;
}
