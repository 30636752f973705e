import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { fakeDaemon } from "../../testing/fakeDaemon";
import { EngineSection } from "./EngineSection";
import { providerRowState } from "./providersModel";
import { mountSettings } from "../../testing/settingsTestKit";

describe("providers", () => {
  it.each([
    [{ provider: "claude", state: "installed", path: "/bin/claude", signed_in: true }, "signed_in"],
    [{ provider: "claude", state: "installed", path: "/bin/claude", signed_in: false }, "signed_out"],
    [{ provider: "claude", state: "installed", path: "/bin/claude" }, "unknown"],
    [{ provider: "claude", state: "installed", path: "" }, "not_installed"],
    [{ provider: "claude", state: "off" }, "off"],
    [{ provider: "claude", state: "missing" }, "not_installed"],
  ])("%j is %s", (row, state) => {
    expect(providerRowState(row)).toBe(state);
  });

  it("offers Install, Connect with the kept path, and Sign out only for Claude and Codex", async () => {
    mountSettings({
      "GET /v1/config": { body: { user: {}, repo: {}, keys: [] } },
      "GET /v1/providers/installed": {
        body: [
          { provider: "opencode", state: "off", path: "/opt/opencode" },
          { provider: "antigravity", state: "installed", path: "/bin/agy", signed_in: true },
          { provider: "codex", state: "off" },
          { provider: "claude", state: "installed", path: "/bin/claude", signed_in: true },
        ],
      },
    });
    const opencode = await screen.findByTestId("provider-opencode");
    expect(within(opencode).getByRole("button", { name: "Connect OpenCode" })).toBeTruthy();
    fireEvent.click(within(opencode).getByRole("button", { name: "Connection details" }));
    expect(opencode.textContent).toContain("Still installed at /opt/opencode; vostrel doesn't use it.");
    expect(within(screen.getByTestId("provider-codex")).getByRole("button", { name: "Install Codex" })).toBeTruthy();
    expect(within(screen.getByTestId("provider-claude")).getByRole("button", { name: "Sign out of Claude Code" })).toBeTruthy();
    const antigravity = screen.getByTestId("provider-antigravity");
    expect(within(antigravity).queryByRole("button", { name: /Sign out/ })).toBeNull();
    fireEvent.click(within(antigravity).getByRole("button", { name: "Connection details" }));
    expect(antigravity.textContent).toContain("shares its settings with yours, in ~/.gemini.");
  });

  it("offers the sign-in on signed-out and unchecked rows and names the catalogue's installer", async () => {
    mountSettings({
      "GET /v1/providers/installed": {
        body: [
          { provider: "claude", state: "installed", path: "/bin/claude", signed_in: false },
          { provider: "antigravity", state: "installed", path: "/bin/agy" },
          { provider: "opencode", state: "installed", path: "/bin/opencode", signed_in: true },
          { provider: "codex", state: "missing" },
        ],
      },
    });
    const claude = await screen.findByTestId("provider-claude");
    expect(within(claude).getByRole("button", { name: "Sign in to Claude Code" })).toBeTruthy();
    expect(within(claude).queryByRole("button", { name: /Sign out/ })).toBeNull();
    expect(within(screen.getByTestId("provider-antigravity")).getByRole("button", { name: "Sign in to Antigravity" })).toBeTruthy();
    expect(within(screen.getByTestId("provider-opencode")).queryByRole("button", { name: /Sign in/ })).toBeNull();
    const codex = screen.getByTestId("provider-codex");
    expect(within(codex).queryByRole("button", { name: /Sign in/ })).toBeNull();
    fireEvent.click(within(codex).getByRole("button", { name: "Connection details" }));
    expect(codex.textContent).toContain("Connect runs OpenAI's official installer (github.com/openai/codex), as-is.");
  });

  it("keeps following an install started here after Settings was left and opened again, with one job per provider", async () => {
    let rows = [{ provider: "opencode", state: "missing", path: null }];
    const world = mountSettings({
      "GET /v1/providers/installed": async () => ({ body: rows }),
      "POST /v1/providers/opencode/install": { body: { job: "job-7" } },
    });
    const row = await screen.findByTestId("provider-opencode");
    fireEvent.click(within(row).getByRole("button", { name: "Install OpenCode" }));
    const log = () => within(screen.getByTestId("provider-opencode")).getByRole("region", { name: "Installing OpenCode" });
    await waitFor(() => expect(log().dataset.state).toBe("running"));
    world.event("job.progress", { job: "job-7", line: "Downloading the OpenCode installer" });
    world.event("job.progress", { job: "job-other", line: "someone else's line" });

    world.show(false);
    expect(screen.queryByTestId("provider-opencode")).toBeNull();
    world.event("job.progress", { job: "job-7", line: "Running the OpenCode installer" });
    world.show(true);

    await waitFor(() => expect(within(log()).getByTestId("install-opencode-lines").textContent).toBe("Downloading the OpenCode installerRunning the OpenCode installer"));
    expect(log().dataset.state).toBe("running");
    expect(within(screen.getByTestId("provider-opencode")).queryByRole("button", { name: "Install OpenCode" })).toBeNull();
    expect(world.requests.filter((r) => r === "POST /v1/providers/opencode/install")).toHaveLength(1);

    rows = [{ provider: "opencode", state: "installed", path: "/home/u/.local/bin/opencode", signed_in: false } as never];
    world.event("job.done", { job: "job-7", result: {} });
    const done = within(screen.getByTestId("provider-opencode"));
    await done.findByText("Not signed in");
    await waitFor(() => expect(done.queryByRole("region", { name: "Installing OpenCode" })).toBeNull());
  });

  it("shows a failed install with Retry, which starts a new job, and Dismiss, which brings Install back", async () => {
    let jobs = 0;
    const world = mountSettings({
      "GET /v1/providers/installed": { body: [{ provider: "codex", state: "missing", path: null }] },
      "POST /v1/providers/codex/install": async () => ({ body: { job: `job-${++jobs}` } }),
    });
    const row = await screen.findByTestId("provider-codex");
    fireEvent.click(within(row).getByRole("button", { name: "Install Codex" }));
    await waitFor(() => expect(within(row).getByRole("region", { name: "Installing Codex" }).dataset.state).toBe("running"));
    world.event("job.failed", { job: "job-1", error: { message: "npm ERR! code EACCES" } });
    expect((await within(row).findByTestId("install-codex-failed")).textContent).toContain("Install failed.");
    fireEvent.click(within(row).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(within(row).getByRole("region", { name: "Installing Codex" }).dataset.state).toBe("running"));
    world.event("job.failed", { job: "job-1", error: { message: "a late event of the old job" } });
    expect(within(row).getByRole("region", { name: "Installing Codex" }).dataset.state).toBe("running");
    world.event("job.failed", { job: "job-2", error: { message: "still no permission" } });
    expect((await within(row).findByTestId("install-codex-failed")).textContent).toContain("still no permission");
    fireEvent.click(within(row).getByRole("button", { name: "Dismiss" }));
    await within(row).findByRole("button", { name: "Install Codex" });
    expect(within(row).queryByRole("region", { name: "Installing Codex" })).toBeNull();
    expect(world.requests.filter((r) => r === "POST /v1/providers/codex/install")).toHaveLength(2);
  });

  it("settles a row's sign-in only when a fresh provider list says it is signed in, hiding Remove meanwhile", async () => {
    let signedIn = false;
    const daemon = mountSettings({
      "GET /v1/providers/installed": async () => ({ body: [{ provider: "claude", state: "installed", path: "/bin/claude", signed_in: signedIn }] }),
      "POST /v1/providers/claude/login": { body: { terminal: "t1", target: "x:0.0" } },
    });
    const row = await screen.findByTestId("provider-claude");
    fireEvent.click(within(row).getByRole("button", { name: "Connection details" }));
    fireEvent.click(within(row).getByRole("button", { name: "Sign in to Claude Code" }));
    const flow = await within(row).findByTestId("sign-in-flow");
    await waitFor(() => expect(flow.dataset.phase).toBe("waiting"));
    expect(within(row).queryByRole("button", { name: "Show details" })).toBeNull();
    expect(within(row).queryByRole("button", { name: "Remove Claude Code from vostrel" })).toBeNull();
    const looks = daemon.requests.filter((r) => r.includes("providers/installed")).length;
    // Two background checks (the second starts only once the first answered) see the still signed-out row.
    await waitFor(() => expect(daemon.requests.filter((r) => r.includes("providers/installed")).length).toBeGreaterThan(looks + 1), { timeout: 8000 });
    expect(flow.dataset.phase).toBe("waiting");
    signedIn = true;
    await waitFor(() => expect(within(row).getByTestId("sign-in-flow").dataset.phase).toBe("done"), { timeout: 5000 });
    expect(within(row).getByText("Signed in to Claude Code ✓")).toBeTruthy();
  }, 20000);

  it("stores a key without a repository, upper-cases new names and edits an existing row instead of adding one", async () => {
    let keys = [{ name: "OPENAI_API_KEY", set: true, last4: "abcd" }];
    const daemon = mountSettings({
      "GET /v1/config": async () => ({ body: { user: {}, repo: {}, keys } }),
      "GET /v1/providers/installed": { body: [] },
      "PUT /v1/keys/OPENAI_API_KEY": async () => {
        keys = [{ name: "OPENAI_API_KEY", set: true, last4: "9876" }];
        return { body: {} };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: /API keys/ }));
    const name = screen.getByLabelText("Key name") as HTMLInputElement;
    const add = screen.getByRole("button", { name: "Add a key…" }) as HTMLButtonElement;
    for (const [typed, shown, ok] of [["ab", "AB", false], ["1ab", "1AB", false], ["openai_api_key", "OPENAI_API_KEY", true]] as const) {
      fireEvent.change(name, { target: { value: typed } });
      expect([name.value, add.disabled]).toEqual([shown, !ok]);
    }
    fireEvent.click(add);
    expect(screen.getAllByText("OpenAI API key")).toHaveLength(1);
    fireEvent.change(screen.getByLabelText("OPENAI_API_KEY value"), { target: { value: " sk-9876" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Set ••••9876")).toBeTruthy();
    expect(screen.getByText("OPENAI_API_KEY stored.")).toBeTruthy();
    expect(daemon.calls.find((c) => c.key === "PUT /v1/keys/OPENAI_API_KEY")?.body).toEqual({ value: " sk-9876" });
  });
});

describe("engine and health", () => {
  it("applies only the checks of the newest repository when the older run answers late", async () => {
    const answers: ((checks: unknown) => void)[] = [];
    const daemon = fakeDaemon({
      "GET /v1/doctor": () => new Promise((resolve) => answers.push((checks) => resolve({ body: checks }))),
      "GET /v1/meta": { body: { engine_version: "1.0", api_version: "3", airgap: true } },
    });
    const store = createAppStore();
    const section = (repo: string | null) => (
      <StoreContext.Provider value={store}>
        <EngineSection client={daemon.client} repo={repo} reposLoaded />
      </StoreContext.Provider>
    );
    const view = render(section("/a"));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(await screen.findByText("vostrel 1.0 · API 3 · air-gapped")).toBeTruthy();
    expect(screen.getByText("Whether a newer vostrel is out comes from the health check, which hasn't answered.")).toBeTruthy();
    view.rerender(section("/b"));
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(daemon.requests.filter((r) => r.startsWith("GET /v1/doctor"))).toEqual(["GET /v1/doctor?repo=%2Fa", "GET /v1/doctor?repo=%2Fb"]);
    answers[1]([{ name: "git", level: "ok", detail: "2.39" }]);
    expect(await screen.findByText("Everything vostrel needs is here.")).toBeTruthy();
    answers[0]([{ name: "git", level: "fail", detail: "missing" }]);
    await Promise.resolve();
    expect(screen.getByText("Everything vostrel needs is here.")).toBeTruthy();
    expect(screen.queryByText("missing")).toBeNull();
    expect(screen.getByText("Up to date, as far as the last check against PyPI went.")).toBeTruthy();
  });

  it("tells of a newer engine once, on the Engine row with one button", async () => {
    const daemon = fakeDaemon({
      "GET /v1/doctor": { body: [{ name: "git", level: "ok", detail: "2.39" }, { name: "vostrel update", level: "warn", detail: "vostrel 1.2 is out" }] },
      "GET /v1/meta": { body: { engine_version: "1.0", api_version: "3" } },
    });
    render(
      <StoreContext.Provider value={createAppStore()}>
        <EngineSection client={daemon.client} repo="/a" reposLoaded />
      </StoreContext.Provider>,
    );
    expect(await screen.findByText("1 thing needs attention.")).toBeTruthy();
    expect(screen.getAllByText(/1\.2 is out/)).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: /^Update/ }).map((button) => button.textContent)).toEqual(["Update vostrel"]);
    expect(screen.getAllByTestId("doctor-check").map((row) => row.textContent)).toEqual(["✓git2.39"]);
  });
});
