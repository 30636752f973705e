import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import {
  silenceIdentityAnswers,
  InputQueue,
  NO_CROP,
  cropLayout,
  croppedSelection,
  keyAction,
  pasteData,
  terminalTheme,
  wantedSize,
  type SelectionSource,
} from "./paneLogic";

describe("crop arithmetic", () => {
  it("widens, shifts, masks and reports the visible size for a crop in an 80-column box", () => {
    const crop = { cols: 20, left: 10, width: 40 };
    const size = wantedSize({ cols: 80, rows: 24 }, crop);
    expect(size).toEqual({ cols: 100, rows: 24 });
    expect(cropLayout(size!, crop, 8)).toEqual({ shift: 80, shown: 40, maskLeft: 320, visible: { cols: 80, rows: 24 } });
  });

  it.each([
    ["no crop: no shift, no mask, all shown", NO_CROP, { shift: 0, shown: 80, maskLeft: null }],
    ["extra columns without a shift", { cols: 2, left: 0, width: null }, { shift: 0, shown: 78, maskLeft: 624 }],
    ["a width wider than the box changes nothing", { cols: 0, left: 0, width: 200 }, { shift: 0, shown: 80, maskLeft: null }],
  ])("%s", (_name, crop, layout) => {
    expect(cropLayout({ cols: 80, rows: 24 }, crop, 8)).toMatchObject(layout);
  });

  it("leaves the size alone while the fit add-on has no numbers", () => {
    expect(wantedSize(undefined, NO_CROP)).toBeNull();
    expect(wantedSize({ cols: Number.NaN, rows: 24 }, NO_CROP)).toBeNull();
  });
});

function fakeScreen(rows: { text: string; wrapped?: boolean }[], selection?: [number, number, number, number]): SelectionSource {
  return {
    cols: 100,
    getSelectionPosition: () =>
      selection && { start: { x: selection[0], y: selection[1] }, end: { x: selection[2], y: selection[3] } },
    buffer: {
      active: {
        getLine: (y) => {
          const row = rows[y];
          if (!row) return undefined;
          const padded = row.text.padEnd(100, " ");
          return {
            isWrapped: row.wrapped === true,
            translateToString: (trim, start = 0, end = 100) => {
              const piece = padded.slice(start, end);
              return trim ? piece.trimEnd() : piece;
            },
          };
        },
      },
    },
  };
}

describe("croppedSelection", () => {
  const left = "x".repeat(10);
  it("takes only the shown columns of each row, trimmed, one line a row", () => {
    const screen = fakeScreen([{ text: `${left}first row${" ".repeat(40)}HIDDEN` }, { text: `${left}second` }], [0, 0, 100, 1]);
    expect(croppedSelection(screen, 10, 50)).toBe("first row\nsecond");
  });

  it("keeps the selection's own start and end columns within the range", () => {
    const screen = fakeScreen([{ text: `${left}abcdef` }, { text: `${left}ghijkl` }], [13, 0, 14, 1]);
    expect(croppedSelection(screen, 10, 50)).toBe("def\nghij");
  });

  it("joins a wrapped continuation without a line break and keeps its blanks", () => {
    const screen = fakeScreen([{ text: `${left}ab  ` }, { text: `${left}cd`, wrapped: true }], [0, 0, 100, 1]);
    expect(croppedSelection(screen, 10, 14)).toBe("ab  cd");
  });

  it("is empty without a selection", () => {
    expect(croppedSelection(fakeScreen([{ text: "a" }]), 0, 10)).toBe("");
  });
});

describe("pasteData", () => {
  it.each([
    ["LF and CR LF become CR", "a\nb\r\nc", false, "a\rb\rc"],
    ["ESC and CSI are removed", "x\x1b[201~y\x9bz", false, "x[201~yz"],
    ["only ESC sends nothing", "\x1b", false, null],
    ["empty sends nothing", "", true, null],
    ["bracketed when the program asked", "ls\n", true, "\x1b[200~ls\r\x1b[201~"],
  ])("%s", (_name, text, bracketed, data) => {
    expect(pasteData(text, bracketed)).toBe(data);
  });
});

describe("InputQueue", () => {
  it("writes straight through with nothing pending, and keeps keystrokes behind a pending paste", async () => {
    const written: string[] = [];
    let release!: (text: string) => void;
    const queue = new InputQueue((data) => written.push(data), () => false);
    queue.input("a");
    queue.step(async () => {
      written.push(await new Promise<string>((resolve) => (release = resolve)));
    });
    queue.input("b");
    queue.input("c");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toEqual(["a"]);
    release("PASTE");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toEqual(["a", "PASTE", "b", "c"]);
    queue.input("d");
    expect(written.at(-1)).toBe("d");
  });

  it("drops queued input once the terminal is gone, and survives a failing step", async () => {
    const written: string[] = [];
    let gone = false;
    const queue = new InputQueue((data) => written.push(data), () => gone);
    queue.step(() => Promise.reject(new Error("clipboard")));
    queue.input("late");
    gone = true;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toEqual([]);
    gone = false;
    queue.input("x");
    expect(written).toEqual(["x"]);
  });
});

describe("keyAction", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
    type: "keydown",
    key: k,
    code: `Key${k.toUpperCase()}`,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });
  const all = { selection: true, copy: true, paste: true };
  const none = { selection: false, copy: true, paste: true };
  it.each([
    ["Ctrl+C with a selection copies and clears", key("c", { ctrlKey: true }), "other", all, { kind: "copy", clear: true }],
    ["Ctrl+C without one sends the copy key, never ^C", key("c", { ctrlKey: true }), "other", none, { kind: "send", data: "\x1b[23;8~" }],
    ["Ctrl+C without a copy function sends it too", key("c", { ctrlKey: true }), "other", { ...all, copy: false }, { kind: "send", data: "\x1b[23;8~" }],
    ["Ctrl+C on Mac reaches the pane", key("c", { ctrlKey: true }), "mac", all, { kind: "pass" }],
    ["Ctrl+Shift+C is the terminal's", key("C", { ctrlKey: true, shiftKey: true }), "other", all, { kind: "pass" }],
    ["Meta+C copies and keeps the selection", key("c", { metaKey: true }), "mac", all, { kind: "copy", clear: false }],
    ["Meta+C without a selection", key("c", { metaKey: true }), "other", none, { kind: "send", data: "\x1b[24;8~" }],
    ["Meta+C without a copy function passes", key("c", { metaKey: true }), "mac", { ...all, copy: false }, { kind: "pass" }],
    ["Meta+V reads through the desktop side", key("v", { metaKey: true }), "other", all, { kind: "paste-desktop" }],
    ["Meta+V on Mac waits for the paste event", key("v", { metaKey: true }), "mac", all, { kind: "paste-event" }],
    ["a plain key passes", key("c"), "other", all, { kind: "pass" }],
  ] as const)("%s", (_name, event, platform, has, action) => {
    expect(keyAction(event, platform, has)).toEqual(action);
  });

  it("leaves key-ups alone", () => {
    expect(keyAction({ ...key("c", { ctrlKey: true }), type: "keyup" }, "other", none)).toEqual({ kind: "pass" });
  });
});

describe("terminalTheme", () => {
  const style = (values: Record<string, string>) => ({ getPropertyValue: (name: string) => values[name] ?? "" });
  it("reads the shell tokens and derives a translucent selection from a hex cursor", () => {
    expect(terminalTheme(style({ "--shell-bg": " #070b09 ", "--shell-ink": "#e8f0eb", "--shell-cursor": "#a4aba7" }))).toEqual({
      background: "#070b09",
      foreground: "#e8f0eb",
      cursor: "#a4aba7",
      selectionBackground: "#a4aba740",
    });
  });

  it("leaves out what is missing, and the selection for a cursor not in six-digit hex", () => {
    expect(terminalTheme(style({ "--shell-cursor": "rgb(1, 2, 3)" }))).toEqual({
      background: undefined,
      foreground: undefined,
      cursor: "rgb(1, 2, 3)",
      selectionBackground: undefined,
    });
  });
});

describe("the terminal's answers to who it is", () => {
  it("gives none, since tmux takes a late one for typed text, and still answers a cursor report", async () => {
    const terminal = new Terminal();
    silenceIdentityAnswers(terminal);
    const sent: string[] = [];
    terminal.onData((data) => sent.push(data));
    await new Promise<void>((done) => terminal.write("\x1b[c\x1b[0c\x1b[>c\x1b[>0c\x1b[6n", done));
    expect(sent).toEqual(["\x1b[1;1R"]);
    terminal.dispose();
  });
});
