import type { ScreenTable } from "../core/screenTable";
import {
  AccountPlaceholder,
  AgentsPlaceholder,
  InboxPlaceholder,
  KnowledgePlaceholder,
  NewSessionPlaceholder,
  SessionPlaceholder,
  SettingsPlaceholder,
} from "./placeholders";
import { Sidebar } from "./Sidebar";

export const SCREENS: ScreenTable = {
  Sidebar,
  screens: {
    new: NewSessionPlaceholder,
    session: SessionPlaceholder,
    inbox: InboxPlaceholder,
    knowledge: KnowledgePlaceholder,
    agents: AgentsPlaceholder,
    settings: SettingsPlaceholder,
    account: AccountPlaceholder,
  },
};
