import { afterEach, describe, expect, it } from "vitest";
import { buildAgentTree } from "../../core/agentTree";
import { PAUSED_OPEN_KEY, SPLIT_KEY, clampSplit, dotTone, moveCursor, readPausedOpen, readSplit, sessionCounts, sessionRunLine, shortcutOf } from "./sidebarModel";

function keyOn(target: Element, key: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean } = {}) {
  return { key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, shiftKey: !!mods.shift, target };
}

const body = document.body;
const input = document.createElement("input");
const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
const textarea = document.createElement("textarea");
const terminal = document.createElement("div");
terminal.className = "xterm";
const terminalInput = document.createElement("textarea");
terminalInput.className = "xterm-helper-textarea";
terminal.append(terminalInput);

describe("window shortcuts", () => {
  it.each([
    ["Ctrl+N on the page", keyOn(body, "n", { ctrl: true }), false, { kind: "new" }],
    ["Ctrl+Shift+N", keyOn(body, "N", { ctrl: true, shift: true }), false, null],
    ["Ctrl+Alt+N", keyOn(body, "n", { ctrl: true, alt: true }), false, null],
    ["N alone", keyOn(body, "n"), false, null],
    ["Ctrl+1", keyOn(body, "1", { ctrl: true }), false, { kind: "session", index: 0 }],
    ["Ctrl+9", keyOn(body, "9", { ctrl: true }), false, { kind: "session", index: 8 }],
    ["Ctrl+0", keyOn(body, "0", { ctrl: true }), false, null],
    ["Ctrl+Shift+1", keyOn(body, "!", { ctrl: true, shift: true }), false, null],
    ["Ctrl+N in a text field", keyOn(input, "n", { ctrl: true }), false, null],
    ["Ctrl+2 in a text area", keyOn(textarea, "2", { ctrl: true }), false, null],
    ["Ctrl+N in the terminal", keyOn(terminalInput, "n", { ctrl: true }), false, null],
    ["Ctrl+N on a check box", keyOn(checkbox, "n", { ctrl: true }), false, { kind: "new" }],
    ["Meta+N off a Mac", keyOn(body, "n", { meta: true }), false, null],
    ["Cmd+N on a Mac, even in a text field", keyOn(input, "n", { meta: true }), true, { kind: "new" }],
    ["Ctrl+3 on a Mac in the terminal", keyOn(terminalInput, "3", { ctrl: true }), true, null],
  ])("%s", (_name, event, mac, expected) => {
    expect(shortcutOf(event, mac)).toEqual(expected);
  });
});

describe("keyboard cursor of the sessions list", () => {
  const rows = ["session:a", "agent:a", "agent:w", "session:b"];
  it.each([
    ["ArrowDown from nothing", "ArrowDown", null, { cursor: "session:a", open: null }],
    ["ArrowUp from nothing", "ArrowUp", null, { cursor: "session:a", open: null }],
    ["j", "j", "agent:a", { cursor: "agent:w", open: null }],
    ["j on the last row", "j", "session:b", { cursor: "session:b", open: null }],
    ["k on the first row", "k", "session:a", { cursor: "session:a", open: null }],
    ["Enter with no cursor", "Enter", null, { cursor: null, open: "session:a" }],
    ["Enter on a row gone from the list", "Enter", "agent:gone", { cursor: "agent:gone", open: "session:a" }],
    ["Enter on an agent", "Enter", "agent:w", { cursor: "agent:w", open: "agent:w" }],
    ["another key", "x", "agent:a", null],
  ])("%s", (_name, key, cursor, expected) => {
    expect(moveCursor(key, rows, cursor)).toEqual(expected);
  });

  it("does nothing without rows", () => {
    expect(moveCursor("j", [], null)).toBeNull();
  });
});

describe("stored sidebar state", () => {
  afterEach(() => localStorage.clear());

  it.each([
    [null, 330],
    ["50", 330],
    ["many", 330],
    ["", 330],
    ["200", 200],
    ["2000", 2000],
  ])("split stored as %s reads %i", (stored, expected) => {
    if (stored !== null) localStorage.setItem(SPLIT_KEY, stored);
    expect(readSplit()).toBe(expected);
  });

  it.each([
    [2000, 500, 220],
    [100, 500, 120],
    [300, 350, 120],
    [300, undefined, 300],
  ])("split %i in a window %s high is %i", (value, height, expected) => {
    expect(clampSplit(value, height)).toBe(expected);
  });

  it.each([
    [null, []],
    ['["/a", 3, "/b"]', ["/a", "/b"]],
    ['{"/a": true}', []],
    ["not json", []],
  ])("paused folds stored as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(PAUSED_OPEN_KEY, stored);
    expect([...readPausedOpen()]).toEqual(expected);
  });

  it.each([
    [{ glyph: "●", label: "working", style: "busy" as const }, "processing", "work"],
    [{ glyph: "◆", label: "credentials need attention", style: "alert" as const }, "failed", "fail"],
    [{ glyph: "◆", label: "needs you", style: "alert" as const }, "waiting", "wait"],
    [{ glyph: "✕", label: "stopped", style: "bad" as const }, "exited", "fail"],
    [{ glyph: "✓", label: "done", style: "ok" as const }, "idle", "done"],
    [{ glyph: "‖", label: "paused", style: "dim" as const }, "paused", "paused"],
    [{ glyph: "○", label: "idle", style: "ok" as const }, "idle", "idle"],
  ])("dot of %j (%s) is %s", (look, status, tone) => {
    expect(dotTone(look, status)).toBe(tone);
  });
});

describe("a session's counts", () => {
  // A supervisor with one worker: the worker's status, workspace and liveness vary.
  const counted = (worker: Record<string, unknown>, workspace: Record<string, unknown> = {}, alive: Record<string, boolean> = {}) =>
    sessionCounts(
      buildAgentTree(
        [
          { id: "w1", branch: "main", agents: [{ id: "sup", status: "idle" }] },
          { id: "w2", branch: "fix", ...workspace, agents: [{ id: "wrk", parent_id: "sup", ...worker }] },
        ],
        "sup",
      ),
      alive,
    );
  it.each([
    ["processing", { status: "processing" }, {}, {}, 1],
    ["starting", { status: "starting" }, {}, {}, 1],
    ["an interactive shell at work", { status: "processing", mode: "interactive" }, {}, {}, 1],
    ["idle", { status: "idle" }, {}, {}, 0],
    ["idle and reported", { status: "idle", reported: true }, {}, {}, 0],
    ["processing with its window gone", { status: "processing" }, {}, { wrk: false }, 0],
    ["waiting for the user", { status: "waiting" }, {}, {}, 0],
    ["processing while asking a question", { status: "processing" }, { asking: "wrk" }, {}, 0],
    ["paused", { status: "paused" }, {}, {}, 0],
    ["done", { status: "done" }, {}, {}, 0],
    ["locked", { status: "processing", locked: "org" }, {}, {}, 0],
  ])("a worker %s counts as working %i time(s)", (_name, worker, workspace, alive, working) => {
    expect(counted(worker, workspace, alive)).toEqual({ agents: 2, working });
  });

  it("counts nothing without a tree", () => {
    expect(sessionCounts(null, {})).toEqual({ agents: 0, working: 0 });
  });
});

describe("sessionRunLine", () => {
  it.each([
    ["interactive", false, { agents: 2, working: 0 }, "interactive · 2 agents"],
    ["autopilot", false, { agents: 6, working: 4 }, "autopilot · 6 agents · 4 working"],
    ["autopilot", true, { agents: 6, working: 4 }, "6 agents · 4 working"],
    ["interactive", true, { agents: 1, working: 1 }, "1 agent · 1 working"],
    ["", false, { agents: 0, working: 0 }, "0 agents"],
  ])("%j, the switch shown %s, %j reads %j", (mode, switchShown, counts, line) => {
    expect(sessionRunLine(mode, switchShown, counts)).toBe(line);
  });
});
