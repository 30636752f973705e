import { describe, expect, it, vi } from "vitest";
import { appReducer, createAppStore, inboxAnswered, initialState, type AppAction, type AppState, type EventMessage, type StreamMessage } from "./store";

const answered = { answered: true, error: null };

const world: AppState = {
  ...initialState,
  loads: { workspaces: answered, inbox: answered },
  synced: true,
  lastEventId: 10,
  workspaces: [
    { id: "w1", agents: [{ id: "a1", status: "idle" }, { id: "a2", status: "processing" }] },
    { id: "w2", agents: [{ id: "b1", status: "idle" }] },
  ],
  inbox: [
    { id: "i1", workspace_id: "w1" },
    { id: "i2", workspace_id: "w2" },
  ],
  alive: { a1: true, a2: false },
};

function event(fields: Partial<EventMessage>): EventMessage {
  return { type: "event", id: 11, kind: "agent.status", ts: 1700, ...fields };
}

const stream = (state: AppState, message: StreamMessage) => appReducer(state, { type: "stream", message });

describe("events by kind", () => {
  it.each<[string, Partial<EventMessage>, (s: AppState) => unknown, unknown, boolean]>([
    ["status applied", { agent_id: "a2", payload: { status: "waiting" } }, (s) => s.workspaces[0].agents?.[1], { id: "a2", status: "waiting", status_since: 1700 }, false],
    ["unknown agent", { agent_id: "zz", payload: { status: "idle" } }, (s) => s.workspaces, world.workspaces, true],
    ["status not text", { agent_id: "a1", payload: { status: 3 } }, (s) => s.workspaces, world.workspaces, true],
    ["no agent id", { payload: { status: "idle" } }, (s) => s.workspaces, world.workspaces, true],
    ["workspace removed", { kind: "workspace.removed", workspace_id: "w1" }, (s) => [s.workspaces.map((w) => w.id), s.inbox.map((i) => i.id)], [["w2"], ["i2"]], false],
    ["other kind", { kind: "job.progress", payload: { job: "j" } }, (s) => s.workspaces, world.workspaces, true],
  ])("%s", (_name, fields, pick, expected, stale) => {
    const next = stream(world, event(fields));
    expect(pick(next)).toEqual(expected);
    expect(next.stale).toBe(stale);
    expect(next.recent.at(-1)).toMatchObject(fields);
    expect(world.workspaces[0].agents?.[1].status).toBe("processing");
  });

  it("an inbox event leaves the state fresh: the events loop fetches the inbox for it", () => {
    const next = stream(world, event({ kind: "inbox.added", agent_id: "a1", payload: { kind: "question" } }));
    expect(next).toMatchObject({ stale: false, lastEventId: 11, inbox: world.inbox, workspaces: world.workspaces });
  });

  it("keeps lastEventId from going down but records the event", () => {
    const next = stream(world, event({ id: 4, kind: "x" }));
    expect(next.lastEventId).toBe(10);
    expect(next.recent.map((e) => e.id)).toEqual([4]);
    expect(stream(world, event({ id: 12, kind: "x" })).lastEventId).toBe(12);
  });

  it("keeps the last 50 events, oldest first", () => {
    let state = initialState;
    for (let id = 1; id <= 51; id++) state = stream(state, event({ id, kind: "x" }));
    expect(state.recent).toHaveLength(50);
    expect(state.recent[0].id).toBe(2);
    expect(state.recent[49].id).toBe(51);
  });
});

describe("other messages", () => {
  it.each<[string, StreamMessage, (s: AppState) => unknown, unknown]>([
    ["liveness replaces", { type: "liveness", agents: { a3: true } }, (s) => s.alive, { a3: true }],
    ["liveness merges with gone", { type: "liveness", agents: { a3: true, a1: false }, gone: ["a2"] }, (s) => s.alive, { a1: false, a3: true }],
    ["resnapshot", { type: "resnapshot" }, (s) => s.stale, true],
    ["git", { type: "git", workspace_id: "w2", status: { ahead: 2, behind: 1, dirty_files: ["a", "b", "c"] } }, (s) => [s.workspaces[1], s.workspaces[0] === world.workspaces[0]], [{ id: "w2", agents: world.workspaces[1].agents, ahead: 2, behind: 1, dirty: 3 }, true]],
    ["status", { type: "status", bar: { text: "org" }, notices: [1] }, (s) => s.org, { bar: { text: "org" }, notices: [1] }],
    ["unknown type", { type: "mystery" }, (s) => [s.stale, s.workspaces === world.workspaces], [true, true]],
  ])("%s", (_name, message, pick, expected) => {
    expect(pick(stream(world, message))).toEqual(expected);
  });
});

describe("actions", () => {
  it("snapshot replaces and clears stale and error", () => {
    const stale = appReducer({ ...world, stale: true }, { type: "error", message: "boom" });
    const next = appReducer(stale, { type: "snapshot", workspaces: [], inbox: [{ id: "n" }] });
    expect(next).toMatchObject({ workspaces: [], inbox: [{ id: "n" }], stale: false, synced: true, error: null });
  });

  it("error keeps workspaces and stale", () => {
    const next = appReducer({ ...world, stale: true }, { type: "error", message: "down" });
    expect(next).toMatchObject({ error: "down", stale: true, workspaces: world.workspaces });
  });
});

describe("each list loads on its own", () => {
  const shown = { ...world, stale: true };
  const fresh = [{ id: "w9", agents: [{ id: "z" }] }];
  // After the actions: the lists, stale, synced, the error and whether the inbox vouches for its list.
  it.each<[string, AppState, AppAction[], Partial<AppState>, boolean]>([
    ["the inbox fails at start-up, the workspaces answer", initialState, [{ type: "snapshot", workspaces: fresh }, { type: "error", load: "inbox", message: "inbox down" }], { workspaces: fresh, inbox: [], stale: false, synced: false, error: "inbox down" }, false],
    ["the workspaces fail at start-up, the inbox answers", initialState, [{ type: "error", load: "workspaces", message: "snapshot down" }, { type: "snapshot", inbox: [{ id: "n" }] }], { workspaces: [], inbox: [{ id: "n" }], synced: false, error: "snapshot down" }, true],
    ["the inbox answers again after failing", initialState, [{ type: "snapshot", workspaces: fresh }, { type: "error", load: "inbox", message: "inbox down" }, { type: "inbox", inbox: [] }], { workspaces: fresh, synced: true, error: null }, true],
    ["a failed inbox keeps the list it showed", shown, [{ type: "error", load: "inbox", message: "inbox down" }], { workspaces: world.workspaces, inbox: world.inbox, stale: true, synced: true, error: "inbox down" }, false],
    ["a failed snapshot keeps the workspaces and stays stale", shown, [{ type: "error", load: "workspaces", message: "snapshot down" }, { type: "snapshot", inbox: [] }], { workspaces: world.workspaces, inbox: [], stale: true, error: "snapshot down" }, true],
    ["both failing says the workspaces' failure", world, [{ type: "error", load: "inbox", message: "inbox down" }, { type: "error", load: "workspaces", message: "snapshot down" }], { error: "snapshot down" }, false],
    ["a failure without a list is both lists'", world, [{ type: "error", message: "down" }, { type: "snapshot", workspaces: fresh }], { workspaces: fresh, error: "down" }, false],
    ["an inbox answer alone leaves a stale store stale", shown, [{ type: "snapshot", inbox: [] }], { workspaces: world.workspaces, stale: true }, true],
    ["nothing answered yet", initialState, [], { synced: false, error: null }, false],
  ])("%s", (_name, from, actions, expected, inboxKnown) => {
    const state = actions.reduce(appReducer, from);
    expect(state).toMatchObject(expected);
    expect(inboxAnswered(state)).toBe(inboxKnown);
  });

  it("the same failure again, or an answer that changes nothing, leaves the state as it was", () => {
    const failed = appReducer(world, { type: "error", load: "inbox", message: "inbox down" });
    expect(appReducer(failed, { type: "error", load: "inbox", message: "inbox down" })).toBe(failed);
    expect(appReducer(world, { type: "snapshot", workspaces: structuredClone(world.workspaces), inbox: structuredClone(world.inbox) })).toBe(world);
  });
});

describe("createStore", () => {
  it("notifies listeners in order, not when the state is unchanged", () => {
    const store = createAppStore();
    const calls: string[] = [];
    store.subscribe(() => calls.push("a"));
    const unsubscribe = store.subscribe(() => calls.push("b"));
    store.dispatch({ type: "connection", state: "idle" });
    expect(calls).toEqual([]);
    store.dispatch({ type: "connection", state: "open" });
    unsubscribe();
    store.dispatch({ type: "connection", state: "closed" });
    expect(calls).toEqual(["a", "b", "a"]);
  });

  it("a listener removed during a dispatch still gets that call", () => {
    const store = createAppStore();
    const second = vi.fn();
    let unsubscribeSecond = () => {};
    store.subscribe(() => unsubscribeSecond());
    unsubscribeSecond = store.subscribe(second);
    store.dispatch({ type: "error", message: "x" });
    store.dispatch({ type: "error", message: "y" });
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe("fresh lists keep what did not change", () => {
  it("a snapshot or an inbox keeps equal workspaces and items as they were", () => {
    const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
    const same = appReducer(world, { type: "snapshot", workspaces: copy(world.workspaces), inbox: copy(world.inbox) });
    expect(same.workspaces).toBe(world.workspaces);
    expect(same.inbox).toBe(world.inbox);

    const changed = copy(world.workspaces);
    changed[1].agents![0].status = "waiting";
    const next = appReducer(world, { type: "snapshot", workspaces: changed, inbox: copy(world.inbox) });
    expect(next.workspaces[0]).toBe(world.workspaces[0]);
    expect(next.workspaces[1]).toEqual(changed[1]);

    expect(appReducer(world, { type: "inbox", inbox: copy(world.inbox) })).toBe(world);
    const grown = appReducer(world, { type: "inbox", inbox: [...copy(world.inbox), { id: "i3", kind: "plan", agent_id: "b1", workspace_id: "w2" }] });
    expect(grown.inbox.slice(0, 2)).toEqual(world.inbox);
    expect(grown.inbox[1]).toBe(world.inbox[1]);
    expect(grown.stale).toBe(world.stale);
  });
});
