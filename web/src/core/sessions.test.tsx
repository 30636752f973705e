import { describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { fakeDaemon, type RouteAnswer } from "../testing/fakeDaemon";
import { inboxGate } from "./afterInbox";
import { initialRoute } from "./routes";
import { SessionsProvider, routeAfter, useSessions, type SessionsValue } from "./sessions";
import { createAppStore, type EventMessage, type StreamMessage } from "./store";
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

    // What may have changed what is listed loads again: an agent going down (its repository), a reopened
    // stream (everything).
    await step({ type: "stream", message: { type: "liveness", agents: { a1: false, a2: true, a3: true } } });
    await waitFor(() => expect(daemon.requests.filter((r) => r.startsWith("GET /v1/sessions"))).toHaveLength(2));
    expect(loads()).toBe(1);
    await step({ type: "connection", state: "closed" });
    await step({ type: "connection", state: "connecting" });
    expect(loads()).toBe(1);
    await step({ type: "connection", state: "open" });
    await waitFor(() => expect(loads()).toBe(2));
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

// An engine whose lists the test changes between events, as the daemon would.
function engineWorld() {
  const world = {
    repos: [
      { repo_root: "/a", name: "a" },
      { repo_root: "/b", name: "b" },
      { repo_root: "/c", name: "c" },
    ],
    sessions: {
      "/a": [{ id: "a1", status: "idle" }, { id: "a2", status: "processing" }],
      "/b": [{ id: "b1", status: "idle" }],
      "/c": [{ id: "c1", status: "waiting" }],
    } as Record<string, { id: string; status: string; name?: string }[]>,
  };
  const routes: Record<string, RouteAnswer> = {
    "GET /v1/repos": async () => ({ body: structuredClone(world.repos) }),
  };
  for (const root of ["/a", "/b", "/c", "/d"]) {
    routes[`GET /v1/sessions?repo=${encodeURIComponent(root)}`] = async () => ({ body: structuredClone(world.sessions[root] ?? []) });
  }
  return { world, routes };
}

type World = ReturnType<typeof engineWorld>["world"];
type Step = { change?: (world: World) => void; event: Partial<EventMessage> };

const store0 = () => {
  const store = createAppStore();
  store.dispatch({
    type: "snapshot",
    workspaces: [
      { id: "wa1", agents: [{ id: "a1" }, { id: "a1-w", parent_id: "a1" }] },
      { id: "wa2", agents: [{ id: "a2" }] },
      { id: "wb1", agents: [{ id: "b1" }] },
      { id: "wc1", agents: [{ id: "c1" }] },
    ],
    inbox: [],
  });
  return store;
};

describe("SessionsProvider follows events", () => {
  // Each sequence changes the engine's lists and tells of it with events; afterwards the lists shown must be
  // what a fresh full load gives, and unchanged repositories keep their lists' identity.
  const rename = (root: string, id: string, name: string) => (w: World) => {
    w.sessions[root] = w.sessions[root].map((s) => (s.id === id ? { ...s, name } : s));
  };
  // Columns: the steps, how many repositories keep their list object, how many times GET /v1/repos ran.
  it.each<[string, Step[], number, number]>([
    ["a status on a session's root agent", [{ change: (w) => (w.sessions["/a"][0].status = "paused"), event: { kind: "agent.status", agent_id: "a1", payload: { status: "paused" } } }], 2, 1],
    ["a worker's event reaches its root's repository", [{ change: rename("/a", "a1", "renamed"), event: { kind: "agent.message", agent_id: "a1-w" } }], 2, 1],
    ["an event named by workspace", [{ change: rename("/b", "b1", "x"), event: { kind: "session.edited", workspace_id: "wb1" } }], 2, 1],
    ["an event named by root", [{ change: rename("/c", "c1", "y"), event: { kind: "session.renamed", root_id: "c1" } }], 2, 1],
    [
      "a new session in a repository not yet listed",
      [{ change: (w) => { w.repos.push({ repo_root: "/d", name: "d" }); w.sessions["/d"] = [{ id: "d1", status: "starting" }]; }, event: { kind: "session.started", agent_id: "d1" } }],
      3,
      2,
    ],
    ["a closed session", [{ change: (w) => (w.sessions["/b"] = []), event: { kind: "session.closed", root_id: "b1" } }], 2, 1],
    ["an event naming nothing", [{ change: (w) => w.repos.pop(), event: { kind: "repo.removed" } }], 2, 2],
    [
      "a gap in the event ids: a missed change elsewhere still shows",
      [
        { event: { id: 7, kind: "agent.message", agent_id: "a1" } },
        { change: rename("/c", "c1", "missed"), event: { id: 9, kind: "agent.status", agent_id: "a2", payload: { status: "idle" } } },
      ],
      2,
      2,
    ],
    [
      "several events, one after another",
      [
        { change: (w) => (w.sessions["/a"][1].status = "idle"), event: { kind: "agent.status", agent_id: "a2", payload: { status: "idle" } } },
        { change: rename("/b", "b1", "z"), event: { kind: "session.renamed", root_id: "b1" } },
        { change: (w) => w.sessions["/a"].push({ id: "a3", status: "starting" }), event: { kind: "session.started", root_id: "a1" } },
      ],
      1,
      1,
    ],
    ["progress of a job changes nothing listed", [{ event: { kind: "job.progress", payload: { job: "j", line: "x" } } }], 3, 1],
  ])("%s", async (_name, steps, untouched, repoListings) => {
    const { world, routes } = engineWorld();
    const store = store0();
    const { daemon, seen } = mount(routes, store);
    await waitFor(() => expect(seen.current?.repos).toHaveLength(3));
    const first = seen.current!.sessions;
    const repoLoads = () => daemon.requests.filter((r) => r === "GET /v1/repos").length;
    let id = store.getState().lastEventId;
    for (const step of steps) {
      step.change?.(world);
      id = step.event.id ?? id + 1;
      act(() => store.dispatch({ type: "stream", message: { type: "event", id, ts: 1, ...step.event } as EventMessage }));
      await act(async () => {});
    }
    await waitFor(async () => {
      const fresh = Object.fromEntries(world.repos.map((r) => [r.repo_root, world.sessions[r.repo_root] ?? []]));
      expect(seen.current?.sessions).toEqual(fresh);
      expect(seen.current?.repos).toEqual(world.repos);
    });
    const kept = Object.keys(first).filter((root) => seen.current!.sessions[root] === first[root]);
    expect(kept).toHaveLength(untouched);
    expect(repoLoads()).toBe(repoListings);
  });

  it.each<[string, StreamMessage]>([
    ["a resnapshot", { type: "resnapshot" }],
    ["a message of a type unknown to the store", { type: "novel" }],
  ])("%s lists everything again", async (_name, message) => {
    const { world, routes } = engineWorld();
    const store = store0();
    const { daemon, seen } = mount(routes, store);
    await waitFor(() => expect(seen.current?.repos).toHaveLength(3));
    world.sessions["/c"] = [];
    act(() => store.dispatch({ type: "stream", message }));
    await waitFor(() => expect(seen.current?.sessions["/c"]).toEqual([]));
    expect(daemon.requests.filter((r) => r === "GET /v1/repos")).toHaveLength(2);
  });

  it("a failed repository load is followed by a full one", async () => {
    const { world, routes } = engineWorld();
    const store = store0();
    const { daemon, seen } = mount(routes, store);
    await waitFor(() => expect(seen.current?.repos).toHaveLength(3));
    const healthy = routes["GET /v1/sessions?repo=%2Fa"];
    daemon.routes.set("GET /v1/sessions?repo=%2Fa", async () => {
      daemon.routes.set("GET /v1/sessions?repo=%2Fa", healthy);
      return { status: 503, body: { error: { code: "busy", message: "engine busy" } } };
    });
    world.sessions["/a"][0].status = "paused";
    act(() => store.dispatch({ type: "stream", message: { type: "event", id: 1, kind: "agent.status", agent_id: "a1", payload: { status: "paused" } } }));
    await waitFor(() => expect(seen.current?.sessions["/a"][0].status).toBe("paused"));
    expect(seen.current?.error).toBeNull();
    expect(daemon.requests.filter((r) => r === "GET /v1/repos")).toHaveLength(2);
  });

  it("an inbox event's repository reloads once its inbox is shown; any other event's at once", async () => {
    const { world, routes } = engineWorld();
    const store = store0();
    const { daemon, seen } = mount(routes, store);
    await waitFor(() => expect(seen.current?.repos).toHaveLength(3));
    const loadsOfA = () => daemon.requests.filter((r) => r === "GET /v1/sessions?repo=%2Fa").length;
    const before = loadsOfA();
    let show: () => void = () => {};
    inboxGate(store).hold(new Promise<void>((resolve) => (show = resolve)));
    world.sessions["/a"][0].status = "waiting";
    const frames: FrameRequestCallback[] = [];
    const frame = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    const drawFrames = () => act(async () => {
      for (const callback of frames.splice(0)) callback(performance.now());
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    act(() => store.dispatch({ type: "stream", message: { type: "event", id: 1, kind: "inbox.added", agent_id: "a1" } }));
    await drawFrames();
    expect(loadsOfA()).toBe(before);
    await act(async () => show());
    expect(loadsOfA()).toBe(before);
    await drawFrames();
    await waitFor(() => expect(seen.current?.sessions["/a"][0].status).toBe("waiting"));
    expect(loadsOfA()).toBe(before + 1);
    frame.mockRestore();

    inboxGate(store).hold(new Promise<void>(() => {}));
    act(() => store.dispatch({ type: "stream", message: { type: "event", id: 2, kind: "agent.message", agent_id: "a1" } }));
    expect(loadsOfA()).toBe(before + 2);
  });

  it("a burst of events while a load runs gives one more load, not one per event", async () => {
    const { routes } = engineWorld();
    let release: () => void = () => {};
    const held = routes["GET /v1/sessions?repo=%2Fa"];
    const store = store0();
    const { daemon, seen } = mount(routes, store);
    await waitFor(() => expect(seen.current?.repos).toHaveLength(3));
    routes["GET /v1/sessions?repo=%2Fa"] = () => new Promise((resolve) => (release = () => resolve((held as () => Promise<{ body: unknown }>)())));
    daemon.routes.set("GET /v1/sessions?repo=%2Fa", routes["GET /v1/sessions?repo=%2Fa"]);
    const before = daemon.requests.length;
    for (let id = 1; id <= 10; id++) {
      act(() => store.dispatch({ type: "stream", message: { type: "event", id, kind: "agent.message", agent_id: id % 2 ? "a1" : "b1" } }));
      await act(async () => {});
    }
    await act(async () => release());
    await act(async () => release());
    await waitFor(() => expect(daemon.requests.length - before).toBe(3));
    expect(daemon.requests.slice(before).sort()).toEqual(["GET /v1/sessions?repo=%2Fa", "GET /v1/sessions?repo=%2Fa", "GET /v1/sessions?repo=%2Fb"]);
  });
});
