import type { ReactNode } from "react";
import type { DaemonClient } from "../core/daemonClient";

// The bottom Terminal panel arrives with the terminal views; until then the shell places these
// stand-ins so its layout does not change when they land.

export function TerminalPanelProvider({ children }: { client: DaemonClient | null; here: unknown; children: ReactNode }) {
  return <>{children}</>;
}

export function TerminalPanel() {
  return null;
}

export function TerminalToggle() {
  return null;
}
