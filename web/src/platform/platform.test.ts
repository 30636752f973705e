import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, isInApp, listen } from "./index";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

describe("invoke", () => {
  it("is unavailable outside the app", async () => {
    expect(isInApp()).toBe(false);
    await expect(invoke("daemon_connect")).rejects.toBe("no desktop shell to run daemon_connect");
  });

  it("answers ok, rejects err as the plain text", async () => {
    shell = installFakeShell();
    shell.on("good", { version: "1.2", pid: 7 });
    shell.on("bad", () => {
      throw "engine starting: wait";
    });
    expect(isInApp()).toBe(true);
    await expect(invoke("good")).resolves.toEqual({ version: "1.2", pid: 7 });
    await expect(invoke("bad")).rejects.toBe("engine starting: wait");
    expect(shell.calls.map((c) => c.args)).toEqual([{}, {}]);
  });

  it.each([
    ["an unknown envelope", async () => '{"answer":1}', "the desktop shell gave an unreadable answer to x"],
    ["a text that is not JSON", async () => "ok", "the desktop shell gave an unreadable answer to x"],
    ["a structured value instead of a text", async () => ({ ok: 1 }), "the desktop shell gave an unreadable answer to x"],
    ["an err that is not a text", async () => '{"err":5}', "the desktop shell gave an unreadable answer to x"],
    ["a rejected post", async () => Promise.reject(new Error("gone")), "the desktop shell failed to run x: gone"],
  ])("rejects %s with a clear text", async (_name, post, text) => {
    window.webkit = { messageHandlers: { vostrel: { postMessage: post } } };
    await expect(invoke("x")).rejects.toBe(text);
    delete window.webkit;
  });

  it("posts one JSON text and accepts ok: null", async () => {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        vostrel: {
          postMessage: async (message: string) => {
            posted.push(message);
            return '{"ok":null}';
          },
        },
      },
    };
    const channel = new Channel<unknown>();
    await expect(invoke("x", { text: "ü\n", channel })).resolves.toBeNull();
    expect(posted).toEqual([JSON.stringify({ cmd: "x", args: { text: "ü\n", channel: { __channel__: channel.id } } })]);
    delete window.webkit;
  });
});

describe("Channel", () => {
  it("serialises as its id and receives its events in order", async () => {
    shell = installFakeShell();
    shell.on("open", 0);
    const seen: unknown[] = [];
    const a = new Channel<unknown>((e) => seen.push(["a", e]));
    const b = new Channel<unknown>((e) => seen.push(["b", e]));
    expect(b.id).toBe(a.id + 1);
    await invoke("open", { path: "/v1/events", channel: a });
    expect(shell.calls[0].args).toEqual({ path: "/v1/events", channel: { __channel__: a.id } });
    shell.emit(a.id, { kind: "open" }, { kind: "text", data: "1" });
    shell.emit(b.id, { kind: "close", code: 1000 });
    shell.emit(999, { kind: "text", data: "lost" });
    expect(seen).toEqual([
      ["a", { kind: "open" }],
      ["a", { kind: "text", data: "1" }],
      ["b", { kind: "close", code: 1000 }],
    ]);
    a.release();
    shell.emit(a.id, { kind: "text", data: "late" });
    expect(seen).toHaveLength(3);
  });

  it("keeps delivering a batch after a handler throws, and ignores malformed batches", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const bad = new Channel<unknown>(() => {
      throw new Error("boom");
    });
    const good = new Channel<unknown>((e) => seen.push(e));
    window.__vostrel_deliver?.(
      JSON.stringify([
        { channel: bad.id, event: 1 },
        { channel: good.id, event: 2 },
      ]),
    );
    window.__vostrel_deliver?.("not json");
    window.__vostrel_deliver?.('{"channel":1}');
    expect(seen).toEqual([2]);
    errors.mockRestore();
  });
});

describe("listen", () => {
  it("registers with the shell, delivers events and unlistens", async () => {
    shell = installFakeShell();
    shell.on("plugin:event|listen", null);
    shell.on("plugin:event|unlisten", null);
    const payloads: unknown[] = [];
    const stop = await listen("app-update", (p) => payloads.push(p));
    shell.broadcast("app-update", { version: "1" });
    shell.broadcast("other", { version: "2" });
    stop();
    shell.broadcast("app-update", { version: "3" });
    expect(payloads).toEqual([{ version: "1" }]);
    await Promise.resolve();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:event|listen", { event: "app-update" }],
      ["plugin:event|unlisten", { event: "app-update" }],
    ]);
  });

  it("does not keep the handler when listening fails", async () => {
    shell = installFakeShell();
    const payloads: unknown[] = [];
    await expect(listen("app-update", (p) => payloads.push(p))).rejects.toBe(
      "unknown command plugin:event|listen",
    );
    shell.broadcast("app-update", 1);
    expect(payloads).toEqual([]);
  });
});
