// The one place the setup screens take a live terminal pane from.
import type { PtyViews } from "../terminal/PtyViewProvider";
import type { PaneAt } from "./readPane";

export function PaneTerminal({ at }: { at: PaneAt; views: PtyViews; onSize: (size: { cols: number; rows: number }) => void }) {
  return <div className="h-full w-full" data-target={at.target} />;
}
