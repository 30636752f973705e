import { afterEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import { SCREENS } from "../screens";
import { ONBOARDED_KEY } from "../setup/providers";
import { answerAppStart, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { bootstrap } from "./bootstrap";

// A file of its own: the page's events live for the page's life, so no other app may run here.
const meta = { api_version: "1.4", engine_version: "0.9.0", pid: 9, db_path: "/db", tmux: true, airgap: false };
const repos = [{ repo_root: "/home/u/shop", name: "shop" }];
const sessions = [{ id: "s-live", status: "processing", name: "live work", created_at: 0 }];

let shell: FakeShell | undefined;
let frames: Array<() => void> = [];
afterEach(() => {
  vi.restoreAllMocks();
  shell?.uninstall();
  localStorage.clear();
});

function nextFrame() {
  const due = frames;
  frames = [];
  act(() => due.forEach((callback) => callback()));
}

describe("bootstrap", () => {
  it("leaves the stream, the usage, the update status and the debug relay until the first screen is on screen, then asks each once", async () => {
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(() => callback(0)));
    localStorage.setItem(ONBOARDED_KEY, "1");
    shell = installFakeShell();
    shell.on("daemon_connect", { version: "0.9.0", pid: 9 });
    answerAppStart(shell, {
      "/v1/meta": meta,
      "/v1/repos": repos,
      "/v1/sessions?repo=%2Fhome%2Fu%2Fshop": sessions,
      "/v1/snapshot": [{ id: "shop/s", path: "/home/u/shop", agents: [{ id: "s-live", status: "processing" }] }],
    });
    const calls = () => (shell as FakeShell).calls.map((c) => (c.cmd === "daemon_request" ? String(c.args.path) : c.cmd));
    const deferred = ["daemon_stream_open", "/v1/debug", "/v1/usage", "plugin:event|listen", "app_update_status", "/v1/snapshot", "/v1/inbox"];
    const element = document.createElement("div");
    document.body.append(element);
    let unmount = () => {};
    act(() => {
      unmount = bootstrap(SCREENS, element).unmount;
    });

    await screen.findByTestId("tree-session-s-live", {}, { timeout: 3000 });
    await act(async () => {});
    expect(calls().filter((call) => deferred.includes(call))).toEqual([]);
    // The frame that shows the screen, then the one after it.
    nextFrame();
    expect(calls()).not.toContain("daemon_stream_open");
    nextFrame();
    await waitFor(() => expect(calls()).toContain("app_update_status"));
    const channel = ((shell as FakeShell).calls.find((c) => c.cmd === "daemon_stream_open")?.args.channel as { __channel__: number }).__channel__;
    act(() => shell?.emit(channel, { kind: "open" }));
    await waitFor(() => expect(calls()).toEqual(expect.arrayContaining(deferred)));
    await act(async () => {});
    for (const call of deferred) expect(calls().filter((made) => made === call), call).toHaveLength(1);
    act(() => unmount());
    element.remove();
  });
});
