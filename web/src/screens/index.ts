import type { ScreenTable } from "../core/screenTable";
import {
  AccountPlaceholder,
  AgentsPlaceholder,
  InboxPlaceholder,
  KnowledgePlaceholder,
  NewSessionPlaceholder,
  SettingsPlaceholder,
} from "./placeholders";
import { SessionRoute } from "./session/SessionScreen";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionPlaceholder,
    session: SessionRoute,
    inbox: InboxPlaceholder,
    knowledge: KnowledgePlaceholder,
    agents: AgentsPlaceholder,
    settings: SettingsPlaceholder,
    account: AccountPlaceholder,
  },
};
