import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { copyToClipboard, openPtyView, pasteFromClipboard, type ViewCallbacks } from "./ptyView";

let shell: FakeShell;
afterEach(() => shell?.uninstall());

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Settles every pending promise chain the handle may have started. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function recorder() {
  const seen: unknown[] = [];
  const callbacks: ViewCallbacks = {
    onData: (bytes) => seen.push(["data", new TextDecoder().decode(bytes)]),
    onCrop: (crop) => seen.push(["crop", crop]),
    onExit: (code) => seen.push(["exit", code]),
    onError: (message) => seen.push(["error", message]),
  };
  return { seen, callbacks };
}

function viewShell(openAnswer: Promise<number> | number = 7) {
  shell = installFakeShell();
  shell.on("pty_view_open", () => openAnswer);
  for (const cmd of ["pty_view_write", "pty_view_resize", "pty_view_focus", "pty_view_close"]) shell.on(cmd, null);
  const channel = () => (shell.calls.find((c) => c.cmd === "pty_view_open")!.args.channel as { __channel__: number }).__channel__;
  const viewCalls = () => shell.calls.filter((c) => c.cmd !== "pty_view_open").map((c) => [c.cmd, c.args]);
  return { channel, viewCalls };
}

const AT = { server: "agents", target: "s:1.0" };

describe("openPtyView", () => {
  it("opens with the address and size, and turns channel events into callbacks", async () => {
    const { channel } = viewShell();
    const { seen, callbacks } = recorder();
    openPtyView(AT, { cols: 80, rows: 24 }, callbacks);
    await settle();
    expect(shell.calls[0].args).toMatchObject({ server: "agents", target: "s:1.0", cols: 80, rows: 24 });
    shell.emit(
      channel(),
      { kind: "open" },
      { kind: "crop", cols: 2, left: 1, width: null },
      { kind: "data", data: btoa("\xc3\xa9t\xc3\xa9") },
      { kind: "exit", code: 130 },
      { kind: "error", message: "tmux went away" },
    );
    expect(seen).toEqual([
      ["crop", { cols: 2, left: 1, width: null }],
      ["data", "été"],
      ["exit", 130],
      ["error", "tmux went away"],
    ]);
  });

  it("holds writes until the id and the open event are both there, then sends them in call order", async () => {
    const answer = deferred<number>();
    const { channel, viewCalls } = viewShell(answer.promise);
    const view = openPtyView(AT, { cols: 80, rows: 24 }, recorder().callbacks);
    view.write("a");
    view.resize(100, 30);
    view.write("b");
    view.focus();
    await settle();
    shell.emit(channel(), { kind: "open" });
    await settle();
    expect(viewCalls()).toEqual([]);
    answer.resolve(9);
    await settle();
    expect(viewCalls()).toEqual([
      ["pty_view_write", { id: 9, data: "a" }],
      ["pty_view_resize", { id: 9, cols: 100, rows: 30 }],
      ["pty_view_write", { id: 9, data: "b" }],
      ["pty_view_focus", { id: 9 }],
    ]);
  });

  it("keeps going after a failed command, and drops writes after close", async () => {
    const { channel, viewCalls } = viewShell();
    shell.on("pty_view_resize", () => {
      throw "no such view";
    });
    const view = openPtyView(AT, { cols: 80, rows: 24 }, recorder().callbacks);
    await settle();
    shell.emit(channel(), { kind: "open" });
    view.resize(1, 1);
    view.write("after");
    view.close();
    view.write("late");
    view.close();
    await settle();
    expect(viewCalls().map(([cmd]) => cmd)).toEqual(["pty_view_resize", "pty_view_write", "pty_view_close"]);
  });

  it("closes a view whose open call had not answered yet once the id arrives, and reports nothing more", async () => {
    const answer = deferred<number>();
    const { channel, viewCalls } = viewShell(answer.promise);
    const { seen, callbacks } = recorder();
    const view = openPtyView(AT, { cols: 80, rows: 24 }, callbacks);
    view.write("never");
    view.close();
    await settle();
    shell.emit(channel(), { kind: "data", data: btoa("x") });
    answer.resolve(4);
    await settle();
    shell.emit(channel(), { kind: "open" });
    await settle();
    expect(viewCalls()).toEqual([["pty_view_close", { id: 4 }]]);
    expect(seen).toEqual([]);
  });

  it("reports a refused open, sends no view command and nothing to close", async () => {
    const { viewCalls } = viewShell(Promise.reject("the pty view is macOS and Linux only for now"));
    const { seen, callbacks } = recorder();
    const view = openPtyView(AT, { cols: 80, rows: 24 }, callbacks);
    view.write("x");
    await settle();
    view.close();
    await settle();
    expect(seen).toEqual([["error", "the pty view is macOS and Linux only for now"]]);
    expect(viewCalls()).toEqual([]);
  });

  it("on an error event before opening, sends no view command but the close", async () => {
    const { channel, viewCalls } = viewShell();
    const { seen, callbacks } = recorder();
    const view = openPtyView(AT, { cols: 80, rows: 24 }, callbacks);
    await settle();
    shell.emit(channel(), { kind: "error", message: "Sessions can't be shown in the app on Windows yet." });
    view.write("x");
    view.focus();
    view.close();
    await settle();
    expect(seen).toEqual([["error", "Sessions can't be shown in the app on Windows yet."]]);
    expect(viewCalls()).toEqual([["pty_view_close", { id: 7 }]]);
  });
});

describe("clipboard", () => {
  it("copies through the desktop side and passes a failure on", async () => {
    shell = installFakeShell();
    shell.on("pty_view_copy", (args: Record<string, unknown>) => {
      if (args.text === "big") throw "not copied: too big";
      return null;
    });
    await expect(copyToClipboard("ok")).resolves.toBeUndefined();
    await expect(copyToClipboard("big")).rejects.toBe("not copied: too big");
  });

  it("pastes the clipboard text, or nothing when the read fails", async () => {
    shell = installFakeShell();
    shell.on("pty_view_paste", "a\r\nb");
    await expect(pasteFromClipboard()).resolves.toBe("a\r\nb");
    const error = vi.fn(() => {
      throw "no clipboard";
    });
    shell.on("pty_view_paste", error);
    await expect(pasteFromClipboard()).resolves.toBe("");
    expect(error).toHaveBeenCalled();
  });
});
