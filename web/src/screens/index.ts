import type { ScreenTable } from "../core/screenTable";
import {
  InboxPlaceholder,
  KnowledgePlaceholder,
  NewSessionPlaceholder,
} from "./placeholders";
import { AccountRoute } from "./account/AccountScreen";
import { AgentsRoute } from "./agents/AgentsScreen";
import { SettingsRoute } from "./settings/SettingsScreen";
import { SessionRoute } from "./session/SessionScreen";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionPlaceholder,
    session: SessionRoute,
    inbox: InboxPlaceholder,
    knowledge: KnowledgePlaceholder,
    agents: AgentsRoute,
    settings: SettingsRoute,
    account: AccountRoute,
  },
};
