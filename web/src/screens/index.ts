import { lazyComponent } from "../ui/lazyComponent";
import type { ScreenProps, ScreenTable } from "../core/screenTable";
import { Sidebar } from "./sidebar/Sidebar";

// The sidebar is part of the first frame with data; each screen's code is fetched when it is first
// wanted, so the start-up script holds only the shell.
const screens = {
  new: lazyComponent<ScreenProps>(() => import("./new/NewSessionScreen").then((m) => m.NewSessionRoute)),
  session: lazyComponent<ScreenProps>(() => import("./session/SessionScreen").then((m) => m.SessionRoute)),
  inbox: lazyComponent<ScreenProps>(() => import("./inbox/InboxScreen").then((m) => m.InboxRoute)),
  knowledge: lazyComponent<ScreenProps>(() => import("./knowledge/KnowledgeScreen").then((m) => m.KnowledgeRoute)),
  agents: lazyComponent<ScreenProps>(() => import("./agents/AgentsScreen").then((m) => m.AgentsRoute)),
  settings: lazyComponent<ScreenProps>(() => import("./settingsHost").then((m) => m.SettingsWithPolicy)),
  account: lazyComponent<ScreenProps>(() => import("./account/AccountScreen").then((m) => m.AccountRoute)),
} satisfies ScreenTable["screens"];

function preload(which: readonly (keyof typeof screens)[]): void {
  // A failed fetch is asked again when the screen is shown, where its error can show.
  for (const screen of which) screens[screen].preload().catch(() => {});
}

export const SCREENS: ScreenTable = { Sidebar, screens, preload };
