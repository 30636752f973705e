import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ViewCallbacks, ViewHandle } from "./ptyView";
import { TerminalView } from "./TerminalView";

// xterm.js needs a real browser; this stand-in keeps the surface the pane uses, at 8 px a cell.
const CELL = 8;
class FakeTerminal {
  static last: FakeTerminal;
  cols = 80;
  rows = 24;
  element: HTMLElement | undefined;
  textarea: HTMLTextAreaElement | undefined;
  modes = { bracketedPasteMode: false, mouseTrackingMode: "none" };
  written: unknown[] = [];
  selection = "";
  keyHandler: (event: KeyboardEvent) => boolean = () => true;
  disposed = false;
  private dataListeners: ((data: string) => void)[] = [];
  private resizeListeners: (() => void)[] = [];
  readonly buffer = { active: { getLine: () => undefined } };
  constructor(readonly options: Record<string, unknown>) {
    FakeTerminal.last = this;
  }
  loadAddon() {}
  readonly parser = { registerCsiHandler: () => ({ dispose() {} }) };
  open(parent: HTMLElement) {
    const element = document.createElement("div");
    const screenElement = document.createElement("div");
    screenElement.className = "xterm-screen";
    screenElement.getBoundingClientRect = () => ({ width: this.cols * CELL, height: this.rows * 16 }) as DOMRect;
    this.textarea = document.createElement("textarea");
    element.append(screenElement, this.textarea);
    parent.append(element);
    this.element = element;
  }
  onData(listener: (data: string) => void) {
    this.dataListeners.push(listener);
    return { dispose: () => {} };
  }
  onResize(listener: () => void) {
    this.resizeListeners.push(listener);
    return { dispose: () => {} };
  }
  resize(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    this.resizeListeners.forEach((listener) => listener());
  }
  attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean) {
    this.keyHandler = handler;
  }
  hasSelection() {
    return this.selection !== "";
  }
  getSelection() {
    return this.selection;
  }
  getSelectionPosition() {
    return undefined;
  }
  clearSelection() {
    this.selection = "";
  }
  write(data: unknown) {
    this.written.push(data);
  }
  focus() {}
  dispose() {
    this.disposed = true;
  }
  type(data: string) {
    this.dataListeners.forEach((listener) => listener(data));
  }
  key(init: KeyboardEventInit) {
    return this.keyHandler(new KeyboardEvent("keydown", init));
  }
}

let fitted = { cols: 80, rows: 24 };
let osc52: { readText(): string; writeText(selection: string, text: string): void } | undefined;

vi.mock("./xtermKit", () => ({
  Terminal: FakeTerminal,
  FitAddon: class {
    proposeDimensions() {
      return fitted;
    }
  },
  WebLinksAddon: class {},
  ClipboardAddon: class {
    constructor(_base64: unknown, provider: typeof osc52) {
      osc52 = provider;
    }
  },
}));
vi.mock("./renderer", () => ({ webglFactory: async () => null, loadRenderer: () => "dom" }));

beforeAll(() => {
  globalThis.ResizeObserver = class {
    observe() {}
    disconnect() {}
    unobserve() {}
  };
});
afterEach(() => {
  fitted = { cols: 80, rows: 24 };
});

function fakeOpen() {
  const calls: unknown[][] = [];
  let callbacks!: ViewCallbacks;
  const handle: ViewHandle = {
    write: (data) => calls.push(["write", data]),
    resize: (cols, rows) => calls.push(["resize", cols, rows]),
    focus: () => calls.push(["focus"]),
    close: () => calls.push(["close"]),
  };
  const open = vi.fn((_at, size: { cols: number; rows: number }, given: ViewCallbacks) => {
    calls.push(["open", size.cols, size.rows]);
    callbacks = given;
    return handle;
  });
  return { open, calls, callbacks: () => callbacks, writes: () => calls.filter((c) => c[0] === "write").map((c) => c[1]) };
}

async function mount(extra: Partial<Parameters<typeof TerminalView>[0]> = {}) {
  const view = fakeOpen();
  const sizes: [number, number][] = [];
  const result = render(
    <TerminalView at={{ server: "s", target: "agent:1" }} open={view.open} onSize={(c, r) => sizes.push([c, r])} {...extra} />,
  );
  const host = screen.getByTestId("terminal");
  await waitFor(() => expect(host.dataset.view).toBe("live"));
  return { ...view, host, sizes, terminal: FakeTerminal.last, unmount: result.unmount };
}

describe("TerminalView", () => {
  it("opens the view at the fitted size, and a crop widens, shifts and masks while the desktop hears the visible size", async () => {
    fitted = { cols: 100, rows: 30 };
    const { host, calls, callbacks, sizes, terminal } = await mount();
    expect(calls[0]).toEqual(["open", 100, 30]);
    expect(host.dataset.renderer).toBe("dom");
    expect(sizes).toEqual([[100, 30]]);
    fitted = { cols: 80, rows: 24 };
    act(() => callbacks().onCrop?.({ cols: 20, left: 10, width: 40 }));
    expect([terminal.cols, terminal.rows]).toEqual([100, 24]);
    expect(calls.filter((c) => c[0] === "resize").at(-1)).toEqual(["resize", 80, 24]);
    expect(sizes.at(-1)).toEqual([80, 24]);
    expect(host.dataset.crop).toBe("20,10");
    expect(host.dataset.shown).toBe("40");
    expect(terminal.element!.style.marginLeft).toBe(`-${10 * CELL}px`);
    const mask = screen.getByTestId("terminal-mask");
    expect(mask.hidden).toBe(false);
    expect(mask.style.left).toBe(`${40 * CELL}px`);
  });

  it("keeps keystrokes typed during a paste behind it, and pastes CR line ends, bracketed when asked", async () => {
    let finish!: (text: string) => void;
    const paste = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const { terminal, writes } = await mount({ paste });
    terminal.type("a");
    expect(terminal.key({ key: "v", code: "KeyV", metaKey: true })).toBe(false);
    terminal.type("b");
    terminal.type("c");
    await waitFor(() => expect(paste).toHaveBeenCalled());
    expect(writes()).toEqual(["a"]);
    terminal.modes.bracketedPasteMode = true;
    await act(async () => finish("one\r\ntwo\n\x1b"));
    expect(writes()).toEqual(["a", "\x1b[200~one\rtwo\r\x1b[201~", "b", "c"]);
  });

  it("sends the copy key for Ctrl+C without a selection, and copies and clears with one", async () => {
    const copy = vi.fn(async () => {});
    const { terminal, writes } = await mount({ copy });
    expect(terminal.key({ key: "c", code: "KeyC", ctrlKey: true })).toBe(false);
    expect(writes()).toEqual(["\x1b[23;8~"]);
    terminal.selection = "picked";
    await act(async () => {
      terminal.key({ key: "c", code: "KeyC", ctrlKey: true });
    });
    expect(copy).toHaveBeenCalledWith("picked");
    expect(terminal.selection).toBe("");
    expect(screen.getByTestId("terminal-copied").textContent).toBe("Copied");
  });

  it("copies what the pane's program sends by OSC 52 and never lets it read the clipboard", async () => {
    const copy = vi.fn(async () => {});
    await mount({ copy });
    expect(osc52!.readText()).toBe("");
    await act(async () => osc52!.writeText("c", "from tmux"));
    expect(copy).toHaveBeenCalledWith("from tmux");
  });

  it("shows no badge when the copy fails", async () => {
    const copy = vi.fn(async () => Promise.reject("not copied: too big"));
    await mount({ copy });
    await act(async () => osc52!.writeText("c", "x"));
    expect(screen.queryByTestId("terminal-copied")).toBeNull();
  });

  it("writes the pane's bytes, reports its end and its failure, and closes the view on teardown", async () => {
    const states: string[] = [];
    const { host, callbacks, terminal, calls, unmount } = await mount({ onView: (state) => states.push(state.kind) });
    const bytes = new TextEncoder().encode("hi");
    act(() => callbacks().onData(bytes));
    expect(terminal.written).toEqual([bytes]);
    act(() => callbacks().onExit(0));
    expect(host.dataset.view).toBe("closed");
    act(() => callbacks().onError("the pane went away"));
    expect(host.dataset.view).toBe("error");
    expect(states).toEqual(["connecting", "live", "closed", "error"]);
    unmount();
    expect(calls.at(-1)).toEqual(["close"]);
    expect(terminal.disposed).toBe(true);
  });
});
