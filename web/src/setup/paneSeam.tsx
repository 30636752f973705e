// The one place the setup screens take a live terminal pane from.
import { TerminalView, type PaneAddress, type PtyViews } from "../terminal";

export function PaneTerminal({
  at,
  views,
  onSize,
}: {
  at: PaneAddress;
  views: PtyViews;
  onSize: (size: { cols: number; rows: number }) => void;
}) {
  return <TerminalView at={at} open={views.open} copy={views.copy} paste={views.paste} onSize={(cols, rows) => onSize({ cols, rows })} />;
}
