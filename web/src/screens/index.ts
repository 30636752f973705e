import type { ScreenTable } from "../core/screenTable";
import { AccountRoute } from "./account/AccountScreen";
import { AgentsRoute } from "./agents/AgentsScreen";
import { InboxRoute } from "./inbox/InboxScreen";
import { KnowledgeRoute } from "./knowledge/KnowledgeScreen";
import { NewSessionRoute } from "./new/NewSessionScreen";
import { SessionRoute } from "./session/SessionScreen";
import { SettingsWithPolicy } from "./settingsHost";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionRoute,
    session: SessionRoute,
    inbox: InboxRoute,
    knowledge: KnowledgeRoute,
    agents: AgentsRoute,
    settings: SettingsWithPolicy,
    account: AccountRoute,
  },
};
