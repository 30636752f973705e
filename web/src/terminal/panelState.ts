// The Terminal panel's state, its place rule and its stored heights, free of React.
import { readLastSession, type Route } from "../core/routes";
import { readStored, writeStored } from "../core/storage";
import type { PaneAddress } from "./ptyView";

export interface ShellPlace {
  repo: string;
  name: string;
  cwd: string;
  why: string;
}

export interface ShellTab extends ShellPlace {
  terminal: string;
  at: PaneAddress;
  shell: string;
}

export interface PanelState {
  open: boolean;
  tabs: ShellTab[];
  active: string | null;
  starting: boolean;
}

export const EMPTY_PANEL: PanelState = { open: false, tabs: [], active: null, starting: false };

export type PanelAction =
  | { type: "open"; open: boolean }
  | { type: "starting" }
  | { type: "failed" }
  | { type: "added"; tab: ShellTab }
  | { type: "dropped"; terminal: string }
  | { type: "select"; terminal: string }
  | { type: "follow"; repo: string };

export function panelReducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case "open":
      return state.open === action.open ? state : { ...state, open: action.open };
    case "starting":
      return { ...state, starting: true };
    case "failed":
      return { ...state, starting: false };
    case "added": {
      const tabs = [...state.tabs.filter((tab) => tab.terminal !== action.tab.terminal), action.tab];
      return { ...state, starting: false, tabs, active: action.tab.terminal };
    }
    case "dropped": {
      const at = state.tabs.findIndex((tab) => tab.terminal === action.terminal);
      if (at < 0) return state;
      const tabs = state.tabs.filter((_, index) => index !== at);
      let active = state.active;
      if (active === action.terminal) active = (tabs[at] ?? tabs.at(-1))?.terminal ?? null;
      return { ...state, tabs, active, open: state.open && (tabs.length > 0 || state.starting) };
    }
    case "select":
      return { ...state, active: action.terminal };
    case "follow": {
      const current = state.tabs.find((tab) => tab.terminal === state.active);
      if (current?.repo === action.repo) return state;
      const first = state.tabs.find((tab) => tab.repo === action.repo);
      return first ? { ...state, active: first.terminal } : state;
    }
    default:
      return state;
  }
}

interface ListedRepo {
  repo_root: string;
  name: string;
}

interface PlaceWorkspace {
  path?: string;
  agents?: { id: string }[];
}

/** Where a new shell starts: the repository in view, in the viewed agent's own worktree when it has one. */
export function shellHere(route: Route | null, repos: ListedRepo[], workspaces: PlaceWorkspace[]): ShellPlace | null {
  const shown: Route = route ?? { screen: "new" };
  let repo: string | undefined;
  if (shown.screen === "session") repo = shown.repo;
  else if (shown.screen === "new" && shown.repo) repo = shown.repo;
  repo ??= readLastSession()?.repo ?? repos[0]?.repo_root;
  if (!repo) return null;
  const listed = repos.find((entry) => entry.repo_root === repo);
  const name = listed?.name ?? repo.split("/").filter((piece) => piece !== "").at(-1) ?? repo;
  if (shown.screen === "session") {
    const agent = shown.agent ?? shown.root;
    const home = workspaces.find((workspace) => workspace.agents?.some((entry) => entry.id === agent));
    if (home?.path && home.path !== repo) return { repo, name, cwd: home.path, why: `started in ${agent}'s worktree` };
  }
  return { repo, name, cwd: repo, why: "started at the repo root" };
}

export const HEIGHT_KEY = "vostrel.terminal.height";
export const DEFAULT_HEIGHT = 35;
export const MIN_HEIGHT = 15;
export const MAX_HEIGHT = 80;

export type Heights = Record<string, number>;

export function readHeights(): Heights {
  const text = readStored(HEIGHT_KEY);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Heights) : {};
  } catch {
    return {};
  }
}

export function heightOf(heights: Heights, repo: string | undefined): number {
  const stored = repo === undefined ? undefined : heights[repo];
  return typeof stored === "number" && Number.isFinite(stored) && stored !== 0 ? clampHeight(stored) : DEFAULT_HEIGHT;
}

export function clampHeight(percent: number): number {
  return Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, percent));
}

export function storeHeight(heights: Heights, repo: string, percent: number): Heights {
  const next = { ...heights, [repo]: clampHeight(percent) };
  writeStored(HEIGHT_KEY, JSON.stringify(next));
  return next;
}

/** A home folder shown as ~. */
export function shortPath(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+/, "~");
}

/** Ctrl with the backquote key (by character or physical key), without Meta or Alt. */
export function isPanelShortcut(event: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey">): boolean {
  return event.ctrlKey && !event.metaKey && !event.altKey && (event.key === "`" || event.code === "Backquote");
}
