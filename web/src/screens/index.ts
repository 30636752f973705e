import type { ScreenTable } from "../core/screenTable";
import {
  KnowledgePlaceholder,
} from "./placeholders";
import { AccountRoute } from "./account/AccountScreen";
import { AgentsRoute } from "./agents/AgentsScreen";
import { InboxRoute } from "./inbox/InboxScreen";
import { NewSessionRoute } from "./new/NewSessionScreen";
import { SettingsRoute } from "./settings/SettingsScreen";
import { SessionRoute } from "./session/SessionScreen";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionRoute,
    session: SessionRoute,
    inbox: InboxRoute,
    knowledge: KnowledgePlaceholder,
    agents: AgentsRoute,
    settings: SettingsRoute,
    account: AccountRoute,
  },
};
