// What the shell and the screens place of the terminal views.
export { AgentSurface, type AgentSurfaceProps, type PreflightPanelProps, type Recovery, type SurfaceAgent } from "./AgentSurface";
export { PtyViewProvider, usePtyViews, type PtyViews, type ViewStatus } from "./PtyViewProvider";
export { openPtyView, type PaneAddress, type ViewHandle } from "./ptyView";
export {
  ShellView,
  TerminalPanel,
  TerminalPanelProvider,
  TerminalToggle,
  shellHere,
  useTerminalPanel,
  type ShellPlace,
  type ShellTab,
} from "./TerminalPanel";
export { TerminalView, type TerminalViewProps, type ViewState } from "./TerminalView";
