import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import type { Route } from "../../core/routes";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { ProvidersProvider, useProviders } from "../../setup/ProvidersProvider";
import { unsavedEdits } from "../../core/unsavedEdits";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { Sidebar } from "./Sidebar";
import { PAUSED_OPEN_KEY } from "./sidebarModel";

const SHOP = "/home/u/shop";
const s = (id: string, status: string, extra: Record<string, unknown> = {}) => ({ id, status, name: `Name ${id}`, mode: "interactive", ...extra });

function mount(sessions: unknown[], routes: Record<string, RouteAnswer> = {}, workspaces: unknown[] = [], route: Route = { screen: "inbox" }) {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [{ repo_root: SHOP, name: "shop" }] },
    "GET /v1/sessions": { body: sessions },
    "GET /v1/goal": { body: { goal: "g", milestones: [{ status: "running" }] } },
    "GET /v1/sessions/a/pr/readiness": { body: { ready: false } },
    ...routes,
  });
  const store = createAppStore();
  store.dispatch({ type: "snapshot", workspaces: workspaces as never[], inbox: [] });
  const routes_: Route[] = [];
  // As the shell does: while an edit is unsaved, a route change brings its editor back instead.
  const navigate = (next: Route) => {
    const held = unsavedEdits.newest();
    if (held) held.reveal?.();
    else routes_.push(next);
  };
  const view = (current: Route) => (
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <Sidebar route={current} navigate={navigate} refresh={async () => {}} openUrl={async () => {}} />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>
  );
  const rendered = render(view(route));
  return { daemon, store, routes: routes_, rerender: (next: Route) => rendered.rerender(view(next)) };
}

afterEach(() => localStorage.clear());

const rowsTitled = (title: RegExp) => within(screen.getByRole("navigation", { name: "Sessions" })).getAllByTitle(title);

describe("sidebar", () => {
  it("says when there is no repo yet", async () => {
    mount([], { "GET /v1/repos": { body: [] } });
    expect(await screen.findByText("No repo yet. Run vostrel once in a git repository.")).toBeTruthy();
  });

  it("folds paused and failed sessions, remembers the open fold, and shows the context session inside a closed fold", async () => {
    mount([s("p1", "paused"), s("p2", "failed")]);
    const toggle = await screen.findByTestId("paused-toggle-shop");
    expect(toggle.textContent).toBe("▸ Paused · 2");
    expect(screen.getByText("Nothing running. Start a session, or continue a recent one.")).toBeTruthy();
    // The first listed session is the context session: shown even though the fold is closed.
    expect(rowsTitled(/^p\d · /).map((row) => row.getAttribute("title"))).toEqual(["p1 · paused"]);
    fireEvent.click(toggle);
    expect(rowsTitled(/^p\d · /).map((row) => row.getAttribute("title"))).toEqual(["p1 · paused", "p2 · failed"]);
    expect(JSON.parse(localStorage.getItem(PAUSED_OPEN_KEY) ?? "null")).toEqual([SHOP]);
  });

  it("offers Done · Close for a session without a goal whose agents all rest, and ✕ while its goal loads", async () => {
    let answerGoal: (value: { status?: number; body?: unknown }) => void = () => undefined;
    mount(
      [s("a", "idle"), s("b", "processing")],
      {
        "GET /v1/goal?repo=%2Fhome%2Fu%2Fshop&root=a": { status: 200, body: undefined },
        "GET /v1/goal?repo=%2Fhome%2Fu%2Fshop&root=b": () => new Promise((resolve) => (answerGoal = resolve)),
      },
      [
        { id: "wa", branch: "x", agents: [{ id: "a", status: "idle" }] },
        { id: "wb", branch: "y", agents: [{ id: "b", status: "idle" }] },
      ],
    );
    expect(await screen.findByTestId("session-done-a")).toBeTruthy();
    expect(screen.getByTestId("session-close-b")).toBeTruthy();
    await act(async () => answerGoal({ body: { goal: "g", state: "done", milestones: [{ status: "passed" }] } }));
    expect(await screen.findByTestId("session-done-b")).toBeTruthy();
  });

  it("asks for rows' goals only once their repository's section comes near the screen", async () => {
    const watched = new Map<Element, (entries: { target: Element; isIntersecting: boolean }[]) => void>();
    class FakeObserver {
      constructor(private report: (entries: { target: Element; isIntersecting: boolean }[]) => void) {}
      observe(element: Element) {
        watched.set(element, this.report);
      }
      unobserve(element: Element) {
        watched.delete(element);
      }
      disconnect() {}
    }
    const real = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = FakeObserver as unknown as typeof IntersectionObserver;
    try {
      const { daemon } = mount([s("a", "processing"), s("b", "processing"), s("c", "processing")], {
        "GET /v1/repos": { body: [{ repo_root: SHOP, name: "shop" }, { repo_root: "/home/u/web", name: "web" }] },
        "GET /v1/sessions?repo=%2Fhome%2Fu%2Fweb": { body: [s("w", "processing")] },
      });
      await screen.findByTestId("tree-session-w");
      const goals = () => daemon.requests.filter((r) => r.startsWith("GET /v1/goal")).sort();
      // Only the context pane's session (the first listed) is asked for at once.
      await waitFor(() => expect(goals()).toEqual(["GET /v1/goal?repo=%2Fhome%2Fu%2Fshop&root=a"]));
      const section = screen.getByTestId("repo-web");
      await waitFor(() => expect(watched.has(section)).toBe(true));
      act(() => watched.get(section)!([{ target: section, isIntersecting: true }]));
      await waitFor(() => expect(goals()).toEqual(["GET /v1/goal?repo=%2Fhome%2Fu%2Fshop&root=a", "GET /v1/goal?repo=%2Fhome%2Fu%2Fweb&root=w"]));
      expect(watched.has(section)).toBe(false);
    } finally {
      globalThis.IntersectionObserver = real;
    }
  });

  it("moves away from the session on screen before closing it", async () => {
    const { daemon, routes } = mount([s("a", "processing"), s("b", "processing")], { "POST /v1/sessions/a/close": { body: {} } }, [], {
      screen: "session",
      root: "a",
      repo: SHOP,
      agent: "a",
    });
    fireEvent.click(await screen.findByTestId("session-close-a"));
    expect(routes).toEqual([{ screen: "session", root: "b", repo: SHOP, agent: "b" }]);
    await waitFor(() => expect(daemon.requests).toContain("POST /v1/sessions/a/close"));
  });

  it("moves its cursor with the keyboard without navigating, opens with Enter, and jumps with Ctrl and a digit", async () => {
    const { routes } = mount([s("a", "processing"), s("b", "processing")], {}, [{ id: "wa", branch: "x", agents: [{ id: "a", status: "processing" }, { id: "w", parent_id: "a", status: "idle" }] }]);
    await screen.findByTestId("tree-session-b");
    const list = screen.getByRole("navigation", { name: "Sessions" });
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowUp" });
    fireEvent.keyDown(list, { key: "j" });
    fireEvent.keyDown(list, { key: "j" });
    expect(routes).toEqual([]);
    fireEvent.keyDown(list, { key: "Enter" });
    expect(routes).toEqual([{ screen: "session", root: "a", repo: SHOP, agent: "w" }]);
    fireEvent.keyDown(within(list).getByTestId("session-close-a"), { key: "j" });
    fireEvent.keyDown(list, { key: "Enter" });
    expect(routes.at(-1)).toEqual({ screen: "session", root: "a", repo: SHOP, agent: "w" });
    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    expect(routes.at(-1)).toEqual({ screen: "session", root: "b", repo: SHOP, agent: "b" });
    fireEvent.keyDown(window, { key: "3", ctrlKey: true });
    fireEvent.keyDown(screen.getByRole("button", { name: "Rename session" }), { key: "n", ctrlKey: true });
    expect(routes.at(-1)).toEqual({ screen: "new" });
    expect(routes).toHaveLength(4);
  });

  it("names each running row's own shortcut in its title, Ctrl+1 to Ctrl+9 in list order across repositories", async () => {
    const web = "/home/u/web";
    const { routes } = mount([s("a", "processing"), s("p", "paused"), s("b", "processing")], {
      "GET /v1/repos": { body: [{ repo_root: SHOP, name: "shop" }, { repo_root: web, name: "web" }] },
      "GET /v1/sessions?repo=%2Fhome%2Fu%2Fweb": { body: ["c", "d", "e", "f", "g", "h", "i", "j"].map((id) => s(id, "processing")) },
    });
    await screen.findByTestId("tree-session-j");
    fireEvent.click(screen.getByTestId("paused-toggle-shop"));
    const titles = rowsTitled(/^[a-z] · /).map((row) => row.getAttribute("title"));
    expect(titles).toEqual([
      "a · processing · Ctrl+1",
      "b · processing · Ctrl+2",
      "p · paused",
      "c · processing · Ctrl+3",
      "d · processing · Ctrl+4",
      "e · processing · Ctrl+5",
      "f · processing · Ctrl+6",
      "g · processing · Ctrl+7",
      "h · processing · Ctrl+8",
      "i · processing · Ctrl+9",
      "j · processing",
    ]);
    // Each named shortcut opens its own row.
    for (const digit of ["1", "3", "9"]) fireEvent.keyDown(window, { key: digit, ctrlKey: true });
    expect(routes.map((route) => route.screen === "session" && route.root)).toEqual(["a", "c", "i"]);
  });

  const working = { id: "wa", branch: "x", agents: [{ id: "a", status: "processing" }, { id: "w1", parent_id: "a", status: "processing" }, { id: "w2", parent_id: "a", status: "idle" }] };
  it.each([
    ["some at work", [working], {}, "3 agents · 2 working"],
    ["a worker at work whose window is gone", [working], { w1: false }, "3 agents · 1 working"],
    ["both idle", [{ id: "wa", branch: "x", agents: [{ id: "a", status: "idle" }, { id: "w", parent_id: "a", status: "idle" }] }], {}, "2 agents"],
  ])("counts a session's agents the same in its row and its context pane: %s", async (_name, workspaces, alive, counts) => {
    const { store } = mount([s("a", "processing", { mode: "autopilot" })], {}, workspaces);
    act(() => store.dispatch({ type: "stream", message: { type: "liveness", agents: alive } }));
    // The goal panel's switch says autopilot: the pane's line leaves the mode out once the goal is in.
    await screen.findByRole("switch");
    expect(within(screen.getByTestId("tree-session-a")).getByText(/^a · /).textContent).toBe(`a · autopilot · ${counts}`);
    expect(screen.getByTestId("session-identity").textContent).toBe(`a · shop · ${counts}`);
    expect(screen.getByTestId("session-identity").getAttribute("title")).toBe(`a · shop · ${counts}`);
  });

  it("renames from the context pane: the same name sends nothing and Escape never commits", async () => {
    const { daemon } = mount([s("a", "processing")], { "POST /v1/sessions/a/rename": { body: {} } });
    fireEvent.click(await screen.findByRole("button", { name: "Rename session" }));
    let field = screen.getByLabelText("Session name");
    fireEvent.change(field, { target: { value: "  Name a " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByLabelText("Session name")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Rename session" }));
    field = screen.getByLabelText("Session name");
    fireEvent.change(field, { target: { value: "Other" } });
    fireEvent.keyDown(field, { key: "Escape" });
    fireEvent.blur(field);
    expect(screen.queryByLabelText("Session name")).toBeNull();
    expect(daemon.requests.filter((r) => r.includes("rename"))).toEqual([]);
  });

  it("keeps a typed name when focus leaves and holds it against a route change until it is saved or discarded", async () => {
    const { daemon, routes } = mount([s("a", "processing"), s("b", "processing")], { "POST /v1/sessions/a/rename": { body: {} } });
    const renames = () => daemon.calls.filter((c) => c.key === "POST /v1/sessions/a/rename").map((c) => c.body);
    const hint = () => screen.getByTestId("rename-hint").textContent;
    fireEvent.click(await screen.findByRole("button", { name: "Rename session" }));
    let field = screen.getByLabelText("Session name") as HTMLInputElement;
    expect(hint()).toBe("Enter save · esc discard");
    fireEvent.change(field, { target: { value: "Checkout" } });
    // An outside click: the field and its text stay, and say why.
    act(() => field.blur());
    expect(screen.getByLabelText<HTMLInputElement>("Session name").value).toBe("Checkout");
    expect(hint()).toBe("The session name isn't saved: save or discard it first.");
    // Another session's row: no route change, the field comes back.
    fireEvent.click(screen.getByTestId("tree-session-b"));
    expect(routes).toEqual([]);
    expect(document.activeElement).toBe(field);
    expect(hint()).toBe("Enter save · esc discard");
    // Escape discards, as the hint says, and lets the route change go.
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByLabelText("Session name")).toBeNull();
    fireEvent.click(screen.getByTestId("tree-session-b"));
    expect(routes).toHaveLength(1);
    // Enter saves, and lets it go too.
    fireEvent.click(screen.getByRole("button", { name: "Rename session" }));
    field = screen.getByLabelText("Session name");
    fireEvent.change(field, { target: { value: "Checkout" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByLabelText("Session name")).toBeNull());
    expect(renames()).toEqual([{ name: "Checkout" }]);
    expect(unsavedEdits.newest()).toBeUndefined();
    // An unchanged name closes as focus leaves.
    fireEvent.click(screen.getByRole("button", { name: "Rename session" }));
    act(() => screen.getByLabelText<HTMLInputElement>("Session name").blur());
    expect(screen.queryByLabelText("Session name")).toBeNull();
  });

  it("keeps the typed name and holds it when the rename fails", async () => {
    const { routes } = mount([s("a", "processing"), s("b", "processing")], {
      "POST /v1/sessions/a/rename": { status: 500, body: { error: { code: "db", message: "locked" } } },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Rename session" }));
    const field = screen.getByLabelText("Session name");
    fireEvent.change(field, { target: { value: "Checkout" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't rename: locked");
    fireEvent.click(screen.getByTestId("tree-session-b"));
    expect(routes).toEqual([]);
    expect(screen.getByLabelText<HTMLInputElement>("Session name").value).toBe("Checkout");
    fireEvent.keyDown(field, { key: "Escape" });
  });

  it("resumes a paused session through its preflight, under its row, and opens it once running", async () => {
    let asked = true;
    const { routes } = mount([s("p1", "paused")], {
      "POST /v1/sessions/p1/continue": async () =>
        asked
          ? { status: 409, body: { error: { code: "preflight", message: "claude needs setting up first" }, preflight: [{ id: "c", kind: "consent", title: "Terms", provider: "claude" }] } }
          : { body: { state: "running", notes: [{ text: "Back at it." }] } },
      "POST /v1/providers/claude/preflight/c": async () => ((asked = false), { body: [] }),
    });
    fireEvent.click(await screen.findByTestId("session-resume-p1"));
    const panel = await screen.findByTestId("preflight");
    const resume = within(panel).getByRole("button", { name: "Resume" }) as HTMLButtonElement;
    expect(resume.disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("button", { name: "Agree" }));
    await waitFor(() => expect(resume.disabled).toBe(false));
    fireEvent.click(resume);
    await waitFor(() => expect(routes).toEqual([{ screen: "session", root: "p1", repo: SHOP, agent: "p1" }]));
  });

  const installed = (provider: string, name: string, signed_in: boolean) => ({ provider, name, state: "installed", path: `/bin/${name}`, signed_in });
  it.each([
    ["a signed-out row by its catalogue name, the rest counted", [installed("antigravity", "agy", false), installed("codex", "codex", false)], null, ["antigravity", "signed_out", "Antigravity signed out+1"]],
    ["a failed install of a provider not yet installed", [{ provider: "opencode", name: "opencode", state: "missing" }], "opencode", ["opencode", "install_failed", "OpenCode install failed"]],
  ])("shows the first provider problem in the status line: %s", async (_, rows, failing, [provider, kind, text]) => {
    const daemon = fakeDaemon({
      "GET /v1/repos": { body: [] },
      "GET /v1/sessions": { body: [] },
      "GET /v1/providers/installed": { body: rows },
      "POST /v1/providers/opencode/install": { status: 500, body: { error: { code: "internal", message: "no network" } } },
    });
    const store = createAppStore();
    const routes: Route[] = [];
    function InstallButton() {
      const { install } = useProviders();
      return <button onClick={() => install(failing ?? "")}>install</button>;
    }
    render(
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <ProvidersProvider client={daemon.client}>
            <SessionsProvider client={daemon.client}>
              <Sidebar route={{ screen: "inbox" }} navigate={(next) => routes.push(next)} refresh={async () => {}} openUrl={async () => {}} />
            </SessionsProvider>
            {failing && <InstallButton />}
          </ProvidersProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    await screen.findByText("No repo yet. Run vostrel once in a git repository.");
    if (failing) fireEvent.click(screen.getByRole("button", { name: "install" }));
    const problem = await screen.findByTestId("provider-problem");
    expect([problem.dataset.provider, problem.dataset.kind, problem.textContent]).toEqual([provider, kind, text]);
    fireEvent.click(problem);
    expect(routes).toEqual([{ screen: "settings", section: "providers", ask: 1 }]);
  });
});
