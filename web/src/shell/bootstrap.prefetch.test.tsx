import { afterEach, describe, expect, it } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import { SCREENS } from "../screens";
import { ONBOARDED_KEY } from "../setup/providers";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { bootstrap } from "./bootstrap";

// A file of its own: the page's events and roots live for the page's life, so no other app may run here.
const meta = { api_version: "1.4", engine_version: "0.9.0", pid: 9, db_path: "/db", tmux: true, airgap: false };
const repos = [{ repo_root: "/home/u/shop", name: "shop" }];
const sessions = [{ id: "s-live", status: "processing", name: "live work", created_at: 0 }];

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  localStorage.clear();
});

describe("bootstrap", () => {
  it("asks for the first screen's lists and the providers once the engine answers, before the gate opens", async () => {
    // A first run: the onboarding check (the installed providers) stands before the first row.
    shell = installFakeShell();
    let engineUp: (version: unknown) => void = () => {};
    shell.on("daemon_connect", () => new Promise((resolve) => (engineUp = resolve)));
    const answers: Record<string, unknown> = {
      "/v1/meta": meta,
      "/v1/repos": repos,
      "/v1/sessions?repo=%2Fhome%2Fu%2Fshop": sessions,
      "/v1/providers/installed": [{ provider: "claude", state: "installed", path: "/bin/claude", signed_in: true }],
    };
    shell.on("daemon_request", (args: Record<string, unknown>) => {
      const body = answers[args.path as string];
      return body === undefined ? { status: 404, body: "" } : { status: 200, body: JSON.stringify(body) };
    });
    const paths = () => (shell as FakeShell).calls.filter((c) => c.cmd === "daemon_request").map((c) => c.args.path);
    const element = document.createElement("div");
    document.body.append(element);
    let unmount = () => {};
    act(() => {
      unmount = bootstrap(SCREENS, element).unmount;
    });
    await waitFor(() => expect((shell as FakeShell).calls.some((c) => c.cmd === "daemon_connect")).toBe(true));
    expect(paths()).toEqual([]);
    engineUp({ version: "0.9.0", pid: 9 });
    // Promise turns only: React hasn't rendered the opened gate yet, so nothing of the app has asked.
    for (let turn = 0; turn < 20; turn++) await Promise.resolve();
    expect(paths()).toEqual(["/v1/providers/installed", "/v1/repos", "/v1/sessions?repo=%2Fhome%2Fu%2Fshop"]);
    await act(async () => {});
    await screen.findByTestId("tree-session-s-live", {}, { timeout: 3000 });
    // The lists come before the app shell's own first ask (the engine check), so before the gate opened.
    expect(paths().indexOf("/v1/repos")).toBeLessThan(paths().indexOf("/v1/meta"));
    expect(paths().indexOf("/v1/sessions?repo=%2Fhome%2Fu%2Fshop")).toBeLessThan(paths().indexOf("/v1/meta"));
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe("1");
    act(() => unmount());
    element.remove();
  });
});
