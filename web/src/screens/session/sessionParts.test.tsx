import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DaemonContext } from "../../core/daemonClient";
import { SessionsProvider } from "../../core/sessions";
import { createAppStore } from "../../core/store";
import { StoreContext } from "../../core/storeContext";
import { fakeDaemon, type RouteAnswer } from "../../testing/fakeDaemon";
import { closeSessionLabel, isWithin, scratchDir, turnOf } from "./menus";
import { SessionScreen } from "./SessionScreen";

describe("menu helpers", () => {
  it.each([
    [0, 0, "Close session"],
    [1, 0, "Close session · 1 worker running"],
    [2, 3, "Close session · 2 workers running · 3 unmerged branches"],
    [0, 1, "Close session · 1 unmerged branch"],
  ])("%i workers and %i unmerged read %s", (workers, unmerged, label) => {
    expect(closeSessionLabel(workers, unmerged)).toBe(label);
  });

  it.each([
    [" 4 ", 4],
    ["4a", 0],
    ["0", 0],
    ["", 0],
    ["-2", 0],
  ])("turn %j counts as %i", (text, turn) => {
    expect(turnOf(text)).toBe(turn);
  });

  it("finds the scratch folder beside the database, and what lies within it", () => {
    expect(scratchDir("/x/.vostrel/db.sqlite")).toBe("/x/.vostrel/scratch");
    expect(isWithin("/x/.vostrel/scratch", "/x/.vostrel/scratch")).toBe(true);
    expect(isWithin("/x/.vostrel/scratch/a", "/x/.vostrel/scratch")).toBe(true);
    expect(isWithin("/x/.vostrel/scratchy", "/x/.vostrel/scratch")).toBe(false);
    expect(isWithin("/x", null)).toBe(false);
  });
});

const REPO = "/home/u/shop";
const live = { id: "S", status: "processing", name: "Checkout", mode: "interactive", workspace_id: "w" };

function mountScreen(routes: Record<string, RouteAnswer>, session = live, workspaces = [{ id: "w", branch: "b", agents: [{ id: "S", status: "processing", provider: "claude" }, { id: "W", parent_id: "S", status: "processing", provider: "codex" }] }], agent = "S") {
  const daemon = fakeDaemon({
    "GET /v1/repos": { body: [{ repo_root: REPO, name: "shop" }] },
    "GET /v1/sessions": { body: [session] },
    "GET /v1/sessions/S/pr/readiness": { body: { ready: false } },
    ...routes,
  });
  const store = createAppStore();
  store.dispatch({ type: "snapshot", workspaces, inbox: [] });
  const selected: string[] = [];
  const view = render(
    <StoreContext.Provider value={store}>
      <DaemonContext.Provider value={daemon.client}>
        <SessionsProvider client={daemon.client}>
          <SessionScreen
            client={daemon.client}
            root="S"
            repo={REPO}
            refresh={async () => {}}
            store={store}
            agent={agent}
            sheet={null}
            onSelect={(agent) => selected.push(agent)}
            openUrl={async () => {}}
            onOpen={() => undefined}
          />
        </SessionsProvider>
      </DaemonContext.Provider>
    </StoreContext.Provider>,
  );
  return { daemon, store, selected, view };
}

describe("session screen", () => {
  it("pauses with nothing running and says so; no banner for a session opened live", async () => {
    mountScreen({ "POST /v1/sessions/S/pause": { body: { paused: [] } } });
    const bar = await screen.findByTestId("session-bar");
    await waitFor(() => expect(within(bar).getByTestId("surface-title").textContent).toBe("Claude Code · Checkout"));
    fireEvent.click(within(bar).getByRole("button", { name: "Pause" }));
    expect(await within(bar).findByText("Nothing was running.")).toBeTruthy();
    expect(screen.queryByText("This session was paused")).toBeNull();
  });

  it("shows the paused banner once a session seen live pauses, and continues it with the state as notice", async () => {
    let status = "processing";
    const { store } = mountScreen({
      "GET /v1/sessions": async () => ({ body: [{ ...live, status }] }),
      "POST /v1/sessions/S/continue": { body: { state: "running", notes: [] } },
    });
    await screen.findByRole("button", { name: "Pause" });
    status = "paused";
    store.dispatch({ type: "stream", message: { type: "event", id: 1, kind: "agent.status", agent_id: "S", payload: { status: "paused" }, ts: 1 } });
    expect(await screen.findByText("This session was paused")).toBeTruthy();
    fireEvent.click(within(screen.getByTestId("session-bar")).getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("Session running.")).toBeTruthy();
  });

  it("shows a live session without agents once the workspaces answered, while the inbox still fails", async () => {
    const daemon = fakeDaemon({ "GET /v1/repos": { body: [{ repo_root: REPO, name: "shop" }] }, "GET /v1/sessions": { body: [live] } });
    const store = createAppStore();
    store.dispatch({ type: "snapshot", workspaces: [] });
    store.dispatch({ type: "error", message: "inbox down", load: "inbox" });
    render(
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <SessionScreen client={daemon.client} root="S" repo={REPO} refresh={async () => {}} store={store} agent="S" sheet={null} onSelect={() => undefined} openUrl={async () => {}} onOpen={() => undefined} />
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    expect(await screen.findByTestId("terminal-surface")).toBeTruthy();
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("opens a paused session without the banner", async () => {
    mountScreen({}, { ...live, status: "paused" }, []);
    await within(await screen.findByTestId("session-bar")).findByRole("button", { name: "Continue" });
    expect(screen.queryByText("This session was paused")).toBeNull();
    await waitFor(() => expect(screen.getByTestId("surface-title").textContent).toBe("Session · Checkout"));
  });

  it("rewinds to the turn as a number, with the trimmed note and no unchanged profile", async () => {
    const { daemon } = mountScreen({ "POST /v1/agents/W/rewind": { body: { job: "j1" } }, "GET /v1/profiles": { body: [] } }, live, undefined, "W");
    fireEvent.click(await screen.findByRole("button", { name: "More actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rewind…" }));
    fireEvent.change(screen.getByLabelText("Turn"), { target: { value: " 2 " } });
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "  use the cache  " } });
    fireEvent.click(screen.getByRole("button", { name: "Rewind to turn 2" }));
    await waitFor(() => expect(daemon.calls.find((call) => call.key === "POST /v1/agents/W/rewind")?.body).toStrictEqual({ to: 2, note: "use the cache" }));
  });

  it("keeps the result of killing the shown worker after it left the tree", async () => {
    const workspaces = [{ id: "w", branch: "b", agents: [{ id: "S", status: "idle", provider: "claude" }, { id: "W", parent_id: "S", status: "processing", provider: "codex" }] }];
    const daemon = fakeDaemon({
      "GET /v1/repos": { body: [{ repo_root: REPO, name: "shop" }] },
      "GET /v1/sessions": { body: [live] },
      "GET /v1/sessions/S/pr/readiness": { body: { ready: false } },
      "POST /v1/agents/W/kill": { body: { killed: "W" } },
    });
    const store = createAppStore();
    store.dispatch({ type: "snapshot", workspaces, inbox: [] });
    const refresh = async () => store.dispatch({ type: "snapshot", workspaces: [{ ...workspaces[0], agents: [workspaces[0].agents[0]] }], inbox: [] });
    render(
      <StoreContext.Provider value={store}>
        <DaemonContext.Provider value={daemon.client}>
          <SessionsProvider client={daemon.client}>
            <SessionScreen client={daemon.client} root="S" repo={REPO} refresh={refresh} store={store} agent="W" sheet={null} onSelect={() => undefined} openUrl={async () => {}} onOpen={() => undefined} />
          </SessionsProvider>
        </DaemonContext.Provider>
      </StoreContext.Provider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "More actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Kill" }));
    expect(screen.getByText("Kill W? It is stopped and its record deleted.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Confirm kill" }));
    expect(await screen.findByText("W killed")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "More actions" })).toBeNull();
  });
});
