import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, isInApp } from "../platform";
import { copyToClipboard, openPtyView, pasteFromClipboard, type OpenView } from "./ptyView";

export type ViewStatus = { kind: "ready"; tmux: string } | { kind: "unusable"; message: string };

export interface PtyViews {
  status: { kind: "pending" } | ViewStatus;
  open: OpenView;
  copy: (text: string) => Promise<void>;
  paste: () => Promise<string>;
  recheck: () => void;
}

export const PtyViewContext = createContext<PtyViews | null>(null);

export function usePtyViews(): PtyViews | null {
  return useContext(PtyViewContext);
}

function InAppPtyViews({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<PtyViews["status"]>({ kind: "pending" });
  // Only the latest ask may store its answer; unmounting makes every outstanding one stale.
  const asks = useRef({ latest: 0 });
  const recheck = useCallback(() => {
    const ask = ++asks.current.latest;
    invoke("pty_view_status").then(
      (answer) => {
        if (ask === asks.current.latest) setStatus(answer as ViewStatus);
      },
      (reason: unknown) => {
        if (ask === asks.current.latest) setStatus({ kind: "unusable", message: String(reason) });
      },
    );
  }, []);
  useEffect(() => {
    recheck();
    const counter = asks.current;
    return () => {
      counter.latest++;
    };
  }, [recheck]);
  const value = useMemo<PtyViews>(
    () => ({ status, open: openPtyView, copy: copyToClipboard, paste: pasteFromClipboard, recheck }),
    [status, recheck],
  );
  return <PtyViewContext.Provider value={value}>{children}</PtyViewContext.Provider>;
}

/** Offers the terminal views inside the application; outside it the context holds nothing. */
export function PtyViewProvider({ children }: { children: ReactNode }) {
  if (!isInApp()) return <>{children}</>;
  return <InAppPtyViews>{children}</InAppPtyViews>;
}
