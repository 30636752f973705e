import { afterEach, describe, expect, it } from "vitest";
import { LAST_SESSION_KEY } from "../core/routes";
import {
  EMPTY_PANEL,
  HEIGHT_KEY,
  heightOf,
  isPanelShortcut,
  panelReducer,
  readHeights,
  shellHere,
  shortPath,
  storeHeight,
  type PanelState,
  type ShellTab,
} from "./panelState";

afterEach(() => localStorage.clear());

function tab(terminal: string, repo = "/r"): ShellTab {
  return { repo, name: "r", cwd: repo, why: "started at the repo root", terminal, at: { server: null, target: terminal }, shell: "bash" };
}

function withTabs(active: string | null, ...terminals: string[]): PanelState {
  return { ...EMPTY_PANEL, open: true, tabs: terminals.map((t) => tab(t)), active };
}

describe("panelReducer", () => {
  it.each<[string, PanelState, Parameters<typeof panelReducer>[1], Partial<PanelState>]>([
    ["dropping the active middle tab activates the next", withTabs("b", "a", "b", "c"), { type: "dropped", terminal: "b" }, { active: "c", open: true }],
    ["dropping the active last tab activates the new last", withTabs("c", "a", "b", "c"), { type: "dropped", terminal: "c" }, { active: "b" }],
    ["dropping another tab keeps the active one", withTabs("a", "a", "b"), { type: "dropped", terminal: "b" }, { active: "a" }],
    ["dropping the only tab hides the panel", withTabs("a", "a"), { type: "dropped", terminal: "a" }, { active: null, open: false, tabs: [] }],
    [
      "dropping the only tab while a shell starts keeps it shown",
      { ...withTabs("a", "a"), starting: true },
      { type: "dropped", terminal: "a" },
      { active: null, open: true },
    ],
    ["adding a known terminal replaces it at the end", withTabs("a", "a", "b"), { type: "added", tab: tab("a") }, { active: "a" }],
  ])("%s", (_name, state, action, expected) => {
    expect(panelReducer(state, action)).toMatchObject(expected);
  });

  it("leaves the state alone for an unknown id and an unchanged open flag", () => {
    const state = withTabs("a", "a");
    expect(panelReducer(state, { type: "dropped", terminal: "zz" })).toBe(state);
    expect(panelReducer(state, { type: "open", open: true })).toBe(state);
  });

  it("adds at the end, clears starting, and orders tabs as added", () => {
    const state = panelReducer({ ...withTabs("a", "a", "b"), starting: true }, { type: "added", tab: tab("a") });
    expect(state.tabs.map((t) => t.terminal)).toEqual(["b", "a"]);
    expect(state.starting).toBe(false);
  });

  it("follows a repository to its first tab unless the active tab is already there", () => {
    const state: PanelState = { ...EMPTY_PANEL, tabs: [tab("a", "/one"), tab("b", "/two"), tab("c", "/two")], active: "a" };
    expect(panelReducer(state, { type: "follow", repo: "/two" }).active).toBe("b");
    const onTwo = { ...state, active: "c" };
    expect(panelReducer(onTwo, { type: "follow", repo: "/two" })).toBe(onTwo);
    expect(panelReducer(state, { type: "follow", repo: "/three" })).toBe(state);
  });
});

describe("shellHere", () => {
  const repos = [
    { repo_root: "/home/me/app", name: "app" },
    { repo_root: "/home/me/lib", name: "lib" },
  ];
  const workspaces = [{ path: "/home/me/app", agents: [{ id: "root1" }] }, { path: "/home/me/.wt/app-fix", agents: [{ id: "fixer" }] }];

  it.each([
    ["a session's agent with a worktree of its own", { screen: "session", root: "root1", repo: "/home/me/app", agent: "fixer" }, { cwd: "/home/me/.wt/app-fix", why: "started in fixer's worktree", name: "app" }],
    ["a session's root agent at the repository root", { screen: "session", root: "root1", repo: "/home/me/app" }, { cwd: "/home/me/app", why: "started at the repo root" }],
    ["the new-session screen's repository", { screen: "new", repo: "/home/me/lib" }, { repo: "/home/me/lib", name: "lib" }],
    ["an unlisted repository is named by its last piece", { screen: "new", repo: "/srv/code/tool/" }, { repo: "/srv/code/tool/", name: "tool" }],
    ["otherwise the first listed repository", { screen: "inbox" }, { repo: "/home/me/app" }],
    ["no route counts as the new-session screen", null, { repo: "/home/me/app" }],
  ] as const)("%s", (_name, route, expected) => {
    expect(shellHere(route, repos, workspaces)).toMatchObject(expected);
  });

  it("prefers the last session shown over the first repository", () => {
    localStorage.setItem(LAST_SESSION_KEY, JSON.stringify({ root: "s", repo: "/home/me/lib" }));
    expect(shellHere({ screen: "inbox" }, repos, workspaces)?.repo).toBe("/home/me/lib");
  });

  it("is null with no repository anywhere", () => {
    expect(shellHere({ screen: "new" }, [], [])).toBeNull();
  });
});

describe("heights", () => {
  it.each([
    ["missing", null, {}],
    ["not JSON", "{oops", {}],
    ["not an object", "[1,2]", {}],
    ["a map", '{"/r":50}', { "/r": 50 }],
  ])("reads a %s stored value", (_name, stored, heights) => {
    if (stored !== null) localStorage.setItem(HEIGHT_KEY, stored);
    expect(readHeights()).toEqual(heights);
  });

  it("defaults to 35 for no place, no entry or a stored 0, and clamps what it stores", () => {
    expect(heightOf({ "/r": 0 }, "/r")).toBe(35);
    expect(heightOf({}, "/r")).toBe(35);
    expect(heightOf({ "/r": 50 }, undefined)).toBe(35);
    localStorage.setItem(HEIGHT_KEY, "not json");
    const stored = storeHeight(readHeights(), "/r", 95);
    expect(stored).toEqual({ "/r": 80 });
    expect(JSON.parse(localStorage.getItem(HEIGHT_KEY)!)).toEqual({ "/r": 80 });
    expect(storeHeight(stored, "/s", 10)).toEqual({ "/r": 80, "/s": 15 });
  });
});

describe("isPanelShortcut", () => {
  const key = (mods: Partial<KeyboardEvent>) => ({ key: "`", code: "Backquote", ctrlKey: true, metaKey: false, altKey: false, ...mods });
  it.each([
    ["Ctrl+`", key({}), true],
    ["Ctrl+Shift+` (a layout giving another character)", key({ key: "~" }), true],
    ["Ctrl with a dead backquote key on another layout", key({ code: "IntlBackslash" }), true],
    ["Ctrl+Alt+`", key({ altKey: true }), false],
    ["Ctrl+Meta+`", key({ metaKey: true }), false],
    ["` alone", key({ ctrlKey: false }), false],
  ])("%s", (_name, event, toggles) => {
    expect(isPanelShortcut(event)).toBe(toggles);
  });
});

it("shows home folders as ~", () => {
  expect(shortPath("/home/me/app")).toBe("~/app");
  expect(shortPath("/Users/me")).toBe("~");
  expect(shortPath("/srv/home/me")).toBe("/srv/home/me");
});
