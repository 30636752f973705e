import { createContext, useContext, type ComponentType } from "react";
import type { AboutInfo, AppUpdater, AppUpdates, PickFolder, ReleaseBuildUpdater } from "./bridge";
import type { DaemonClient } from "./daemonClient";
import type { Navigate, Route } from "./routes";
import type { AppStore } from "./store";

/** What the shell hands every screen; each screen reads the part its own work needs. */
export interface ScreenProps {
  route: Route;
  navigate: Navigate;
  client: DaemonClient;
  store: AppStore;
  refresh: () => Promise<void>;
  openUrl: (url: string) => Promise<void>;
  pickFolder?: PickFolder;
  installCli?: () => Promise<{ path: string; target: string }>;
  appUpdater?: AppUpdater;
  appUpdates?: AppUpdates;
  releaseBuildUpdater?: ReleaseBuildUpdater;
  readAbout?: () => Promise<AboutInfo>;
  openSession: (root: string, repo: string, agent?: string, sheet?: { kind: string }) => void;
  closeSession?: (id: string) => void;
  /** Session screen: the same session with another agent and sheet (none when not given). */
  selectAgent: (agent: string, sheet?: { kind: string }) => void;
  /** Agents screen: "providers" opens the providers section of Settings, anything else Knowledge. */
  agentsNavigate: (target: string) => void;
  /** Account screen: opens the named screen. */
  navigateTo: (screen: Route["screen"]) => void;
  /** Inbox screen: the whole inbox, and a permission rule in Settings. */
  showAllInbox: () => void;
  openRule: (ruleId: string) => void;
}

export interface SidebarProps {
  route: Route;
  navigate: Navigate;
  refresh: () => Promise<void>;
  openUrl: (url: string) => Promise<void>;
}

/** The screens live above core; the entry hands them down so core never imports them. */
export interface ScreenTable {
  screens: Record<Route["screen"], ComponentType<ScreenProps>>;
  Sidebar: ComponentType<SidebarProps>;
  /** Fetches the named screens' code ahead of their first showing (screens fetched on demand). */
  preload?: (screens: readonly Route["screen"][]) => void;
}

export const ScreenTableContext = createContext<ScreenTable | null>(null);

export function useScreenTable(): ScreenTable {
  const table = useContext(ScreenTableContext);
  if (!table) throw new Error("useScreenTable needs a <ScreenTableContext.Provider>");
  return table;
}
