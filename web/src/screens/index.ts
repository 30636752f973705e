import type { ScreenTable } from "../core/screenTable";
import {
  AccountPlaceholder,
  AgentsPlaceholder,
  InboxPlaceholder,
  NewSessionPlaceholder,
  SettingsPlaceholder,
} from "./placeholders";
import { KnowledgeRoute } from "./knowledge/KnowledgeScreen";
import { SessionRoute } from "./session/SessionScreen";
import { Sidebar } from "./sidebar/Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionPlaceholder,
    session: SessionRoute,
    inbox: InboxPlaceholder,
    knowledge: KnowledgeRoute,
    agents: AgentsPlaceholder,
    settings: SettingsPlaceholder,
    account: AccountPlaceholder,
  },
};
