import { describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { fakeDaemon } from "../testing/fakeDaemon";
import { initialRoute } from "./routes";
import { SessionsProvider, routeAfter, useSessions, type SessionsValue } from "./sessions";
import { createAppStore } from "./store";
import { StoreContext } from "./storeContext";

const repos = [
  { repo_root: "/a", name: "a" },
  { repo_root: "/b", name: "b" },
];
const sessions = {
  "/a": [
    { id: "a1", status: "processing" },
    { id: "a2", status: "paused" },
    { id: "a3", status: "idle" },
  ],
  "/b": [{ id: "b1", status: "failed" }, { id: "b2", status: "waiting" }],
};

describe("routeAfter", () => {
  it.each([
    ["middle goes to next", "a3", { screen: "session", root: "b2", agent: "b2", repo: "/b" }],
    ["first goes to next", "a1", { screen: "session", root: "a3", agent: "a3", repo: "/a" }],
    ["last goes to previous", "b2", { screen: "session", root: "a3", agent: "a3", repo: "/a" }],
    ["parked goes to first live", "a2", { screen: "session", root: "a1", agent: "a1", repo: "/a" }],
  ])("%s", (_name, id, route) => {
    expect(routeAfter(repos, sessions, id)).toEqual(route);
  });

  it("the only live session leads to the inbox", () => {
    expect(routeAfter(repos, { "/a": [{ id: "x", status: "idle" }] }, "x")).toEqual({ screen: "inbox" });
  });
});

describe("initialRoute", () => {
  it.each([
    ["remembered paused session", { root: "a2", repo: "/a" }, "a2"],
    ["remembered session moved repository", { root: "a2", repo: "/b" }, "a1"],
    ["nothing remembered", null, "a1"],
  ])("%s", (_name, last, root) => {
    expect(initialRoute(repos, sessions, last)).toMatchObject({ screen: "session", root, agent: root });
  });

  it("skips parked sessions and falls back to New session", () => {
    expect(initialRoute(repos, { "/b": [{ id: "b1", status: "failed" }, { id: "b2", status: "idle" }] }, null)).toMatchObject({ root: "b2", repo: "/b" });
    expect(initialRoute(repos, { "/a": [{ id: "p", status: "paused" }] }, null)).toEqual({ screen: "new" });
  });
});

function mount(routes: Parameters<typeof fakeDaemon>[0], store = createAppStore()) {
  const daemon = fakeDaemon(routes);
  const seen: { current: SessionsValue | null } = { current: null };
  function Probe() {
    seen.current = useSessions();
    return <div data-testid="ids">{Object.values(seen.current.sessions).flat().map((s) => s.id).join(",")}</div>;
  }
  render(
    <StoreContext.Provider value={store}>
      <SessionsProvider client={daemon.client}>
        <Probe />
      </SessionsProvider>
    </StoreContext.Provider>,
  );
  return { daemon, seen, store };
}

describe("SessionsProvider", () => {
  it("loads repositories and their sessions", async () => {
    const { seen } = mount({
      "GET /v1/repos": { body: repos },
      "GET /v1/sessions?repo=%2Fa": { body: sessions["/a"] },
      "GET /v1/sessions?repo=%2Fb": { body: sessions["/b"] },
    });
    await waitFor(() => expect(screen.getByTestId("ids").textContent).toBe("a1,a2,a3,b1,b2"));
    expect(seen.current?.repoOf("b1")).toBe("/b");
    expect(seen.current?.find("a3")?.status).toBe("idle");
  });

  it("hides a closing session at once and restores it with an error when the close fails", async () => {
    // Each close waits for the test to answer it, so the list can be seen while the close is under way.
    let answer: (result: { status?: number; body?: unknown }) => void = () => {};
    const { seen } = mount({
      "GET /v1/repos": { body: [repos[0]] },
      "GET /v1/sessions": { body: sessions["/a"] },
      "POST /v1/sessions/a1/close": () => new Promise((resolve) => (answer = resolve)),
    });
    const ids = () => screen.getByTestId("ids").textContent;
    await waitFor(() => expect(ids()).toBe("a1,a2,a3"));

    // Started in a sync act so the hide renders while the close is still waiting for its answer.
    let closing: Promise<void> = Promise.resolve();
    act(() => void (closing = seen.current!.close("a1")));
    expect(ids()).toBe("a2,a3");
    await act(async () => {
      answer({ status: 500, body: { error: { code: "busy", message: "agent busy" } } });
      await closing;
    });
    expect(ids()).toBe("a1,a2,a3");
    expect(seen.current?.closeError).toBe("Couldn't close a1: agent busy");

    act(() => void (closing = seen.current!.close("a1")));
    expect(ids()).toBe("a2,a3");
    expect(seen.current?.closeError).toBeNull();
    await act(async () => {
      answer({ body: {} });
      await closing;
    });
    // The daemon still lists it, so once a later load ran the daemon's list decides again.
    await waitFor(() => expect(ids()).toBe("a1,a2,a3"));
  });

  it("keeps the lists and reports the error of a failed load", async () => {
    let down = false;
    const { seen, store } = mount({
      "GET /v1/repos": async () => (down ? { status: 503, body: { error: { code: "down", message: "engine down" } } } : { body: [repos[0]] }),
      "GET /v1/sessions": { body: sessions["/a"] },
    });
    await waitFor(() => expect(seen.current?.repos).toHaveLength(1));
    down = true;
    act(() => store.dispatch({ type: "stream", message: { type: "event", id: 1, kind: "x" } }));
    await waitFor(() => expect(seen.current?.error).toBe("engine down"));
    expect(seen.current?.repos).toHaveLength(1);
  });

  it("loads once: not again when the stream opens or tells that agents run", async () => {
    const store = createAppStore();
    store.dispatch({ type: "connection", state: "connecting" });
    const { daemon } = mount({ "GET /v1/repos": { body: [repos[0]] }, "GET /v1/sessions": { body: sessions["/a"] } }, store);
    const loads = () => daemon.requests.filter((r) => r === "GET /v1/repos").length;
    const step = async (message: Parameters<typeof store.dispatch>[0]) => {
      act(() => store.dispatch(message));
      await act(async () => {});
    };
    await waitFor(() => expect(screen.getByTestId("ids").textContent).toBe("a1,a2,a3"));
    await step({ type: "connection", state: "open" });
    await step({ type: "stream", message: { type: "liveness", agents: { a1: true, a2: true, a3: true } } });
    expect(loads()).toBe(1);
    expect(daemon.requests.filter((r) => r.startsWith("GET /v1/sessions"))).toHaveLength(1);

    // What may have changed what is listed loads again: an agent going down, a reopened stream.
    await step({ type: "stream", message: { type: "liveness", agents: { a1: false, a2: true, a3: true } } });
    await waitFor(() => expect(loads()).toBe(2));
    await step({ type: "connection", state: "closed" });
    await step({ type: "connection", state: "connecting" });
    expect(loads()).toBe(2);
    await step({ type: "connection", state: "open" });
    await waitFor(() => expect(loads()).toBe(3));
  });

  it("learns parents of agents outside the snapshot; not_found records null", async () => {
    const store = createAppStore();
    store.dispatch({
      type: "snapshot",
      workspaces: [{ id: "w", agents: [{ id: "s" }, { id: "x", parent_id: "h1" }, { id: "y", parent_id: "h9" }] }],
      inbox: [],
    });
    const { seen } = mount(
      {
        "GET /v1/repos": { body: [] },
        "GET /v1/agents/h1": { body: { id: "h1", parent_id: "h2" } },
        "GET /v1/agents/h2": { body: { id: "h2", parent_id: "s" } },
      },
      store,
    );
    await waitFor(() => expect(seen.current?.hidden).toEqual({ h1: "h2", h2: "s", h9: null }));
  });
});
