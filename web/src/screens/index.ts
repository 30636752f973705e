import type { ScreenTable } from "../core/screenTable";
import {
  AccountPlaceholder,
  AgentsPlaceholder,
  KnowledgePlaceholder,
  SettingsPlaceholder,
} from "./placeholders";
import { InboxRoute } from "./inbox/InboxScreen";
import { NewSessionRoute } from "./new/NewSessionScreen";
import { SessionRoute } from "./session/SessionScreen";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionRoute,
    session: SessionRoute,
    inbox: InboxRoute,
    knowledge: KnowledgePlaceholder,
    agents: AgentsPlaceholder,
    settings: SettingsPlaceholder,
    account: AccountPlaceholder,
  },
};
