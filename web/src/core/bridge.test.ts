import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import {
  changelogUrl,
  createAppClient,
  daemonFetch,
  invokeWithProgress,
  openDaemonSocket,
  pickFolder,
  relayDebugLog,
  armDebugLog,
  responseOf,
} from "./bridge";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("daemonFetch", () => {
  it("passes method, path with query and a text body only", async () => {
    shell.on("daemon_request", { status: 201, body: '{"a":1}' });
    const response = await daemonFetch("http://ignored.invalid/v1/x?repo=a+b", {
      method: "POST",
      body: '{"k":1}',
      headers: { Authorization: "Bearer secret" },
    });
    expect(shell.calls[0].args).toEqual({ method: "POST", path: "/v1/x?repo=a+b", body: '{"k":1}' });
    expect(response.status).toBe(201);
    expect(response.statusText).toBe("");
    expect(await response.json()).toEqual({ a: 1 });
  });

  it("sends a non-text body as null and reads a Request's URL", async () => {
    shell.on("daemon_request", { status: 200, body: "{}" });
    await daemonFetch(new Request("http://h/v1/y"), { method: "PUT", body: new Blob(["x"]) });
    expect(shell.calls[0].args).toEqual({ method: "PUT", path: "/v1/y", body: null });
  });

  it.each([
    [200, "", "none"],
    [200, '{"a":[1]}', { a: [1] }],
    [204, "", "none"],
    [204, "{}", "none"],
    [304, "{}", "none"],
    [599, '"x"', "x"],
    [200, "{unreadable", "none"],
  ])("status %i body %j reads as %j", async (status, body, expected) => {
    const response = responseOf(status, body);
    expect(response.status).toBe(status);
    expect(await response.json().catch(() => "none")).toEqual(expected);
  });

  it.each([101, 199, 600, 0])("status %i becomes a failed request", async (status) => {
    shell.on("daemon_request", { status, body: "" });
    await expect(daemonFetch("http://h/v1/meta")).rejects.toBe(
      `the daemon answered with status ${status}, which the app cannot read`,
    );
  });

  it("reaches the client: empty body gives no value, rejection gives unreachable", async () => {
    const client = createAppClient();
    shell.on("daemon_request", { status: 200, body: "" });
    await expect(client.meta()).resolves.toBeUndefined();
    shell.on("daemon_request", () => {
      throw "the vostrel daemon is unreachable: refused";
    });
    await expect(client.meta()).rejects.toMatchObject({ code: "unreachable", status: 0 });
    expect(shell.calls[0].args).toEqual({ method: "GET", path: "/v1/meta", body: null });
  });
});

describe("openDaemonSocket", () => {
  it("drops the first send, queues sends and close behind the open", async () => {
    let answerOpen: (id: number) => void = () => {};
    shell.on("daemon_stream_open", () => new Promise<number>((resolve) => (answerOpen = resolve)));
    shell.on("daemon_stream_send", null);
    shell.on("daemon_stream_close", null);
    const socket = openDaemonSocket("ws://daemon.invalid/v1/events?since=3");
    socket.send("token");
    socket.send("one");
    socket.close(1000);
    socket.send("after close");
    socket.close();
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["daemon_stream_open"]);
    expect(shell.calls[0].args.path).toBe("/v1/events?since=3");
    answerOpen(5);
    await flush();
    expect(shell.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ["daemon_stream_send", { id: 5, data: "one" }],
      ["daemon_stream_close", { id: 5 }],
    ]);
  });

  it("reports a failed open as error then close 1006, never open", async () => {
    shell.on("daemon_stream_open", () => {
      throw "not a daemon route: /x";
    });
    const seen: string[] = [];
    const socket = openDaemonSocket("ws://h/v1/events");
    socket.onopen = () => seen.push("open");
    socket.onerror = () => seen.push("error");
    socket.onclose = (e) => seen.push(`close ${e.code}`);
    socket.send("token");
    socket.send("x");
    socket.close();
    await flush();
    expect(seen).toEqual(["error", "close 1006"]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["daemon_stream_open"]);
  });

  it("delivers channel events by kind; binary as bytes", async () => {
    shell.on("daemon_stream_open", 0);
    const seen: unknown[] = [];
    const socket = openDaemonSocket("ws://h/v1/events");
    socket.onopen = () => seen.push("open");
    socket.onmessage = (e) => seen.push(e.data instanceof ArrayBuffer ? [...new Uint8Array(e.data)] : e.data);
    socket.onclose = (e) => seen.push(e.code);
    await flush();
    const channel = (shell.calls[0].args.channel as { __channel__: number }).__channel__;
    shell.emit(channel, { kind: "open" }, { kind: "text", data: "{}" }, { kind: "binary", data: "AAH/" }, { kind: "close", code: 4401 });
    expect(seen).toEqual(["open", "{}", [0, 1, 255], 4401]);
  });

  it("swallows failing sends and keeps order", async () => {
    shell.on("daemon_stream_open", 2);
    shell.on("daemon_stream_send", (args: Record<string, unknown>) => {
      if (args.data === "bad") throw "no open stream 2";
      return null;
    });
    const socket = openDaemonSocket("ws://h/v1/events");
    socket.send("");
    socket.send("bad");
    socket.send("good");
    await flush();
    await flush();
    expect(shell.calls.slice(1).map((c) => c.args.data)).toEqual(["bad", "good"]);
  });
});

describe("other bridges", () => {
  it("invokeWithProgress passes a channel and extra arguments", async () => {
    const progress: unknown[] = [];
    shell.on("app_return_to_stable", async (args: Record<string, unknown>) => {
      const channel = (args.onProgress as { __channel__: number }).__channel__;
      shell.emit(channel, { kind: "found", version: "1.2.0" }, { kind: "installing" });
      return "1.2.0";
    });
    await expect(invokeWithProgress("app_return_to_stable", (p) => progress.push(p), { version: "1.2.0" })).resolves.toBe("1.2.0");
    expect(shell.calls[0].args.version).toBe("1.2.0");
    expect(progress).toEqual([{ kind: "found", version: "1.2.0" }, { kind: "installing" }]);
  });

  it("pickFolder answers the path, or null when cancelled", async () => {
    shell.on("plugin:dialog|open", "/home/u/repo");
    await expect(pickFolder("Open a project")).resolves.toBe("/home/u/repo");
    expect(shell.calls[0].args).toEqual({ directory: true, multiple: false, title: "Open a project" });
    shell.on("plugin:dialog|open", null);
    await expect(pickFolder()).resolves.toBeNull();
  });

  it("changelogUrl encodes the version as the fragment", () => {
    expect(changelogUrl("1.2.0 beta/1")).toMatch(/\/vostrel\/changelog\/#1\.2\.0%20beta%2F1$/);
  });

  it("relays debug lines only when armed for staff with logging on", async () => {
    shell.on("daemon_request", { status: 200, body: "" });
    const client = createAppClient();
    relayDebugLog("pty_view", "info", "before arming");
    armDebugLog(client, { staff: true, enabled: false });
    relayDebugLog("pty_view", "info", "disabled");
    armDebugLog(client, { staff: true, enabled: true });
    relayDebugLog("pty_view", "error", "boom", { view: 1 });
    relayDebugLog("pty_view", "info", "plain", undefined);
    await vi.waitFor(() => expect(shell.calls).toHaveLength(2));
    expect(shell.calls.map((c) => JSON.parse(c.args.body as string))).toEqual([
      { source: "pty_view", level: "error", message: "boom", detail: { view: 1 } },
      { source: "pty_view", level: "info", message: "plain" },
    ]);
  });
});
