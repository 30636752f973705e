import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DaemonContext } from "../core/daemonClient";
import type { Route } from "../core/routes";
import { SessionsProvider } from "../core/sessions";
import { createAppStore, type AppStore } from "../core/store";
import { StoreContext } from "../core/storeContext";
import { fakeDaemon, type FakeDaemon, type RouteAnswer } from "../testing/fakeDaemon";
import { Onboarding } from "./Onboarding";
import { PresetStep } from "./PresetStep";
import { ONBOARDED_KEY, type ProviderRow } from "./providers";

afterEach(() => localStorage.clear());

const row = (provider: string, more: Partial<ProviderRow> = {}): ProviderRow => ({
  provider,
  name: provider,
  state: "missing",
  path: null,
  version: null,
  signed_in: null,
  ...more,
});

interface World {
  daemon: FakeDaemon;
  store: AppStore;
  rows: ProviderRow[];
  done: ReturnType<typeof vi.fn<(route: Route) => void>>;
  opened: string[];
  event: (kind: string, payload: Record<string, unknown>) => void;
}

function start(rows: ProviderRow[], { signedIn = true, routes = {} }: { signedIn?: boolean; routes?: Parameters<typeof fakeDaemon>[0] } = {}): World {
  const world = { rows } as World;
  let jobs = 0;
  world.daemon = fakeDaemon({
    "GET /v1/account": { body: { signed_in: signedIn } },
    "GET /v1/providers/installed": async () => ({ body: world.rows }),
    "POST /v1/providers/claude/install": async () => ({ body: { job: `job-${++jobs}` } }),
    "POST /v1/providers/codex/install": async () => ({ body: { job: `job-${++jobs}` } }),
    "PUT /v1/permissions/preset": { body: { ok: true } },
    "POST /v1/repos/open": { body: { repo_root: "/home/u/app", name: "app" } },
    "POST /v1/account/login": async () => ({ body: { job: `job-${++jobs}` } }),
    "GET /v1/repos": { body: [] },
    ...routes,
  });
  world.store = createAppStore();
  let id = 0;
  world.event = (kind, payload) =>
    act(() => world.store.dispatch({ type: "stream", message: { type: "event", id: ++id, kind, payload } }));
  world.done = vi.fn();
  world.opened = [];
  render(
    <StoreContext.Provider value={world.store}>
      <DaemonContext.Provider value={world.daemon.client}>
        <SessionsProvider client={world.daemon.client}>
          <Onboarding
            client={world.daemon.client}
            providers={rows}
            openUrl={async (url) => void world.opened.push(url)}
            pickFolder={async () => "/home/u/app"}
            onDone={world.done}
          />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return world;
}

const step = async (name: string) => waitFor(() => expect(screen.getByTestId("onboarding").dataset.step).toBe(name));
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("Onboarding", () => {
  it.each([
    ["an account already signed in opens on the providers", true, "connect"],
    ["a signed-out account opens on its sign-in", false, "signin"],
  ])("%s", async (_name, signedIn, first) => {
    start([row("claude")], { signedIn });
    await step(first);
  });

  it("opens the account sign-in address once, and offers retry and skip after a failure", async () => {
    const world = start([row("claude")], { signedIn: false });
    await step("signin");
    click("Sign in with your browser");
    await waitFor(() => expect(world.daemon.requests).toContain("POST /v1/account/login"));
    await act(async () => {});
    world.event("job.progress", { job: "job-1", text: "Opening your browser" });
    world.event("job.progress", { job: "job-1", url: "https://auth.example/device?code=X" });
    world.event("job.progress", { job: "job-1", url: "https://auth.example/other" });
    await waitFor(() => expect(world.opened).toEqual(["https://auth.example/device?code=X"]));
    expect(screen.getByRole("main").textContent).toContain("A tab opened in your browser. Finish there; this screen moves on by itself. You can also sign in later, from Account.");
    world.event("job.failed", { job: "job-1", error: { message: "the browser sign-in timed out" } });
    expect((await screen.findByRole("alert")).textContent).toBe("The sign-in didn't finish: the browser sign-in timed out.");
    fireEvent.click(screen.getByTestId("onb-signin-skip"));
    await step("connect");
  });

  it("a failed account check goes straight to the providers", async () => {
    start([row("claude")], { routes: { "GET /v1/account": { status: 500, body: { error: { code: "x", message: "down" } } } } });
    await step("connect");
  });

  it("labels the connect button by what is picked or found", async () => {
    start([row("claude"), row("codex"), row("opencode", { state: "installed", path: "/usr/bin/opencode", version: "0.3" })]);
    await step("connect");
    expect(screen.getByRole("button", { name: "Continue with OpenCode" })).toBeTruthy();
    expect(screen.getByTestId("onb-found-opencode").textContent).toBe("✓Found at /usr/bin/opencode · 0.3");
    fireEvent.click(within(screen.getByTestId("onb-card-codex")).getByRole("button", { name: "Connect" }));
    fireEvent.click(within(screen.getByTestId("onb-card-claude")).getByRole("button", { name: "Connect" }));
    // Row order, not the order picked.
    expect(screen.getByRole("button", { name: "Connect Claude Code and Codex" })).toBeTruthy();
    fireEvent.click(within(screen.getByTestId("onb-chosen-codex")).getByRole("button", { name: "Undo" }));
    expect(screen.getByRole("button", { name: "Connect Claude Code" })).toBeTruthy();
  });

  it("nothing picked or found keeps the button disabled", async () => {
    start([row("claude")]);
    await step("connect");
    const buttons = screen.getAllByRole("button", { name: "Connect" }) as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([false, true]);
  });

  it("installs picked providers one at a time in row order, then goes to their sign-in", async () => {
    const world = start([row("claude"), row("codex")]);
    await step("connect");
    fireEvent.click(within(screen.getByTestId("onb-card-claude")).getByRole("button", { name: "Connect" }));
    fireEvent.click(within(screen.getByTestId("onb-card-codex")).getByRole("button", { name: "Connect" }));
    click("Connect Claude Code and Codex");
    await step("install");
    await waitFor(() => expect(world.daemon.requests).toContain("POST /v1/providers/claude/install"));
    expect(world.daemon.requests).not.toContain("POST /v1/providers/codex/install");
    expect(screen.getByTestId("onb-install-codex").dataset.state).toBe("waiting");
    world.event("job.progress", { job: "job-1", line: "downloading claude" });
    await waitFor(() => expect(screen.getByTestId("onb-install-claude-lines").textContent).toBe("downloading claude"));
    world.rows = [row("claude", { state: "installed", path: "/home/u/.local/bin/claude", signed_in: false }), row("codex")];
    world.event("job.done", { job: "job-1" });
    await waitFor(() => expect(world.daemon.requests).toContain("POST /v1/providers/codex/install"));
    expect(screen.getByRole("heading").textContent).toBe("Connecting Claude Code and Codex");
    world.rows = [world.rows[0], row("codex", { state: "installed", path: "/home/u/.local/bin/codex", signed_in: null })];
    world.event("job.done", { job: "job-2" });
    await waitFor(() => expect(screen.getByRole("heading").textContent).toBe("Claude Code and Codex are connected"));
    expect(screen.getByTestId("onb-install-claude").textContent).toContain("Installed by Anthropic's installer at /home/u/.local/bin/claude.");
    click("Continue");
    await step("provider-signin");
    expect(screen.getByRole("heading").textContent).toBe("Sign in to Claude");
    expect(await screen.findByText("Step 3 of 3 · 1 of 2")).toBeTruthy();
    expect(screen.getByRole("main").textContent).toContain("Codex comes next.");
  });

  it("a failed install holds the queue; skipping the only one with nothing installed returns to connect", async () => {
    const world = start([row("claude"), row("codex")]);
    await step("connect");
    fireEvent.click(within(screen.getByTestId("onb-card-claude")).getByRole("button", { name: "Connect" }));
    click("Connect Claude Code");
    await step("install");
    await waitFor(() => expect(world.daemon.requests).toContain("POST /v1/providers/claude/install"));
    world.event("job.failed", { job: "job-1", error: { message: "curl: (6) could not resolve host (run `curl -v`)" } });
    const failed = await screen.findByTestId("onb-install-claude-failed");
    expect(failed.textContent).toContain("Install failed. curl: (6) could not resolve host.");
    fireEvent.click(within(failed).getByRole("button", { name: "Skip for now" }));
    await step("connect");
  });

  it("putting every sign-in off leads to the summary, and on through the preset to the first project", async () => {
    const world = start([
      row("claude", { state: "installed", path: "/c", signed_in: false }),
      row("codex", { state: "installed", path: "/x", signed_in: null }),
      row("opencode"),
      row("antigravity"),
    ]);
    await step("connect");
    click("Continue with Claude Code and Codex");
    await step("install");
    click("Continue");
    await step("provider-signin");
    click("Do this later");
    await waitFor(() => expect(screen.getByRole("heading").textContent).toBe("Sign in to OpenAI"));
    click("Do this later");
    await step("ready");
    expect(screen.getByTestId("onb-ready-claude").textContent).toContain("not signed in yet · Sign in");
    expect(screen.getByTestId("onb-ready-codex").textContent).toContain("sign-in not confirmed · Sign in");
    expect(screen.getByRole("main").textContent).toContain("and the other two whenever you want them.");
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();

    click("Continue");
    await step("permissions");
    click("Continue with Autonomous");
    await step("project");
    expect(world.daemon.requests).toContain("PUT /v1/permissions/preset");
    click("Open a folder…");
    await waitFor(() => expect(world.done).toHaveBeenCalledWith({ screen: "new", repo: "/home/u/app" }));
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
  });

  it("marks the app onboarded as soon as a provider is signed in", async () => {
    start([row("claude", { state: "installed", path: "/c", signed_in: true })]);
    await step("connect");
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe("1");
  });

  it("a failed refresh shows the banner and holds the connect button", async () => {
    const world = start([row("claude", { state: "installed", path: "/c" })]);
    world.daemon.routes.set("GET /v1/providers/installed", { status: 500, body: { error: { code: "x", message: "the db is locked" } } });
    await step("connect");
    expect((await screen.findByTestId("onb-refresh-failed")).textContent).toContain("Couldn't read your providers again: the db is locked.");
    expect((screen.getByRole("button", { name: "Continue with Claude Code" }) as HTMLButtonElement).disabled).toBe(true);
    world.daemon.routes.set("GET /v1/providers/installed", { body: world.rows });
    click("Retry");
    await waitFor(() => expect(screen.queryByTestId("onb-refresh-failed")).toBeNull());
  });
});

describe("PresetStep", () => {
  function renderStep(answer: RouteAnswer = { body: {} }) {
    const daemon = fakeDaemon({ "PUT /v1/permissions/preset": answer });
    const onNext = vi.fn();
    render(<PresetStep client={daemon.client} onNext={onNext} />);
    return { daemon, onNext };
  }

  it("arrow keys move selection and focus, wrapping around", () => {
    renderStep();
    const card = (id: string) => screen.getByTestId(`onb-preset-${id}`);
    fireEvent.keyDown(card("autonomous"), { key: "ArrowLeft" });
    expect(card("secure").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(card("secure"));
    fireEvent.keyDown(card("secure"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(card("autonomous"));
    fireEvent.keyDown(card("autonomous"), { key: "ArrowDown" });
    expect(card("permissive").tabIndex).toBe(0);
    expect(card("autonomous").tabIndex).toBe(-1);
    expect(screen.getByTestId("onb-preset-note").textContent).toContain("Permissive asks for other commands");
  });

  it("skip sends nothing; continue applies the chosen preset", async () => {
    const { daemon, onNext } = renderStep();
    click("Skip for now");
    expect(daemon.requests).toEqual([]);
    fireEvent.click(screen.getByTestId("onb-preset-standard"));
    click("Continue with Standard");
    await waitFor(() => expect(onNext).toHaveBeenCalledTimes(2));
    expect(daemon.requests).toEqual(["PUT /v1/permissions/preset"]);
  });

  it("a failed apply keeps the step, and nothing reacts while it runs", async () => {
    let answer: (value: { status: number; body: unknown }) => void = () => {};
    const { onNext } = renderStep(() => new Promise((resolve) => (answer = resolve)));
    click("Continue with Autonomous");
    await waitFor(() => expect((screen.getByRole("button", { name: "Skip for now" }) as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByTestId("onb-preset-secure") as HTMLButtonElement).disabled).toBe(true);
    answer({ status: 500, body: { error: { code: "x", message: "rules are read-only" } } });
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't apply Autonomous: rules are read-only.");
    expect(onNext).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Skip for now" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
