import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SocketLike } from "./bridge";
import { DaemonClient, type InboxItem, type Workspace } from "./daemonClient";
import { coalesce } from "./coalesce";
import { EventsSocket, reconnectDelay, startEvents } from "./events";
import { createAppStore } from "./store";

class FakeSocket implements SocketLike {
  sent: string[] = [];
  closedWith: number | undefined | null = null;
  onopen: SocketLike["onopen"] = null;
  onmessage: SocketLike["onmessage"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  constructor(readonly address: string) {}
  send(data: string) {
    this.sent.push(data);
  }
  close(code?: number) {
    this.closedWith = code;
  }
  open() {
    this.onopen?.({});
  }
  message(data: unknown) {
    this.onmessage?.({ data: typeof data === "string" || data instanceof ArrayBuffer ? data : JSON.stringify(data) });
  }
  drop(code: number) {
    this.onerror?.({});
    this.onclose?.({ code });
  }
}

function harness(since?: number) {
  const sockets: FakeSocket[] = [];
  const states: string[] = [];
  const messages: unknown[] = [];
  const events = new EventsSocket({
    url: (id) => `ws://d/v1/events?since=${id}`,
    token: "tok",
    since,
    connect: (address) => {
      const socket = new FakeSocket(address);
      sockets.push(socket);
      return socket;
    },
    onState: (s) => states.push(s),
    onMessage: (m) => messages.push(m),
  });
  return { events, sockets, states, messages };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("reconnectDelay", () => {
  it("doubles from 250 ms up to 10 s", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 30].map(reconnectDelay)).toEqual([250, 500, 1000, 2000, 4000, 8000, 10000, 10000, 10000]);
  });
});

describe("EventsSocket", () => {
  it("sends the token first, tracks the last id and asks for later events on reconnect", () => {
    const { events, sockets, states, messages } = harness(7);
    events.start();
    events.start();
    expect(sockets).toHaveLength(1);
    sockets[0].open();
    sockets[0].message({ type: "event", id: 9, kind: "x" });
    sockets[0].message({ type: "event", id: 8, kind: "x" });
    sockets[0].message("not json");
    sockets[0].message(new ArrayBuffer(2));
    sockets[0].message({ type: "liveness", agents: {} });
    expect(sockets[0].sent).toEqual(["tok"]);
    expect(messages).toHaveLength(3);
    expect(events.since).toBe(9);
    sockets[0].drop(1006);
    vi.advanceTimersByTime(250);
    expect(sockets[1].address).toBe("ws://d/v1/events?since=9");
    expect(states).toEqual(["connecting", "open", "closed", "connecting"]);
  });

  it("backs off 250, 500, 1000 … 10000 and resets after a successful open", () => {
    const { events, sockets } = harness();
    events.start();
    const waits: number[] = [];
    for (let attempt = 0; attempt < 8; attempt++) {
      const count = sockets.length;
      sockets[count - 1].drop(1006);
      let waited = 0;
      while (sockets.length === count) {
        vi.advanceTimersByTime(50);
        waited += 50;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([250, 500, 1000, 2000, 4000, 8000, 10000, 10000]);
    sockets.at(-1)!.open();
    sockets.at(-1)!.drop(1006);
    vi.advanceTimersByTime(249);
    const count = sockets.length;
    vi.advanceTimersByTime(1);
    expect(sockets.length).toBe(count + 1);
  });

  it("stops for good on 4401", () => {
    const { events, sockets, states } = harness();
    events.start();
    sockets[0].open();
    sockets[0].drop(4401);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(states.at(-1)).toBe("unauthorized");
    expect(events.stopped).toBe(true);
  });

  it("stop cancels a pending reconnect, closes with 1000 and ignores the old socket", () => {
    const { events, sockets, states, messages } = harness();
    events.start();
    sockets[0].drop(1006);
    events.stop();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    events.start();
    const current = sockets[1];
    events.stop();
    expect(current.closedWith).toBe(1000);
    current.open();
    current.message({ type: "resnapshot" });
    current.drop(1006);
    vi.advanceTimersByTime(60_000);
    expect(messages).toEqual([]);
    expect(sockets).toHaveLength(2);
    expect(states.at(-1)).toBe("closed");
  });
});

describe("coalesce", () => {
  it("folds calls made during a run into exactly one more run", async () => {
    vi.useRealTimers();
    const releases: (() => void)[] = [];
    const run = vi.fn(() => new Promise<void>((resolve) => releases.push(resolve)));
    const refresh = coalesce(run);
    const first = refresh.call();
    const calls = Array.from({ length: 10 }, () => refresh.call());
    expect(calls.every((p) => p === first)).toBe(true);
    expect(run).toHaveBeenCalledTimes(1);
    releases[0]();
    await vi.waitFor(() => expect(run).toHaveBeenCalledTimes(2));
    releases[1]();
    await first;
    expect(run).toHaveBeenCalledTimes(2);
    await refresh.idle();
  });
});

describe("startEvents", () => {
  function started(client: DaemonClient, store: ReturnType<typeof createAppStore>) {
    const sockets: FakeSocket[] = [];
    const events = startEvents(client, store, undefined, (address) => {
      const socket = new FakeSocket(address);
      sockets.push(socket);
      return socket;
    });
    return { sockets, events };
  }

  function fakeDaemon() {
    const pending: { path: string; resolve: (body: unknown) => void; reject: (e: unknown) => void }[] = [];
    const client = new DaemonClient({
      baseUrl: "http://d",
      token: "",
      fetch: (input) =>
        new Promise<Response>((resolve, reject) => {
          pending.push({
            path: new URL(input).pathname,
            resolve: (body) => resolve(new Response(JSON.stringify(body))),
            reject,
          });
        }),
    });
    const answer = async (snapshot: unknown, inbox: unknown) => {
      await vi.waitFor(() => expect(pending.length).toBeGreaterThanOrEqual(2));
      const [a, b] = pending.splice(0, 2);
      for (const request of [a, b]) request.resolve(request.path === "/v1/snapshot" ? snapshot : inbox);
    };
    return { client, pending, answer };
  }

  it("refetches on open, applies messages, and runs one more refetch for a burst of stale messages", async () => {
    vi.useRealTimers();
    const { client, pending, answer } = fakeDaemon();
    const store = createAppStore();
    const { sockets, events } = started(client, store);
    expect(sockets[0].address).toBe("ws://d/v1/events?since=0");
    expect(store.getState().connection).toBe("connecting");
    sockets[0].open();
    expect(store.getState().connection).toBe("open");
    for (let id = 1; id <= 10; id++) sockets[0].message({ type: "event", id, kind: "session.created" });
    await answer([{ id: "w1", agents: [] }], []);
    await answer([{ id: "w1", agents: [] }, { id: "w2", agents: [] }], [{ id: "i" }]);
    await events.idle();
    expect(pending).toHaveLength(0);
    expect(store.getState()).toMatchObject({ stale: false, synced: true, lastEventId: 10, inbox: [{ id: "i" }] });
    expect(store.getState().workspaces.map((w) => w.id)).toEqual(["w1", "w2"]);
    events.stop();
  });

  it("an inbox event shows the new inbox before the workspaces arrive; an item of an unknown agent waits for them", async () => {
    vi.useRealTimers();
    const { client, pending } = fakeDaemon();
    const store = createAppStore();
    const workspaces = [{ id: "w1", agents: [{ id: "a1" }] }];
    store.dispatch({ type: "snapshot", workspaces, inbox: [] });
    const { sockets, events } = started(client, store);
    const answerInbox = async (inbox: unknown) => {
      await vi.waitFor(() => expect(pending.some((p) => p.path === "/v1/inbox")).toBe(true));
      const at = pending.findIndex((p) => p.path === "/v1/inbox");
      pending.splice(at, 1)[0].resolve(inbox);
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const answerSnapshot = async (body: unknown) => {
      await vi.waitFor(() => expect(pending.some((p) => p.path === "/v1/snapshot")).toBe(true));
      pending.splice(pending.findIndex((p) => p.path === "/v1/snapshot"), 1)[0].resolve(body);
    };

    sockets[0].message({ type: "event", id: 1, kind: "inbox.added", agent_id: "a1" });
    expect(store.getState().stale).toBe(false);
    await answerInbox([{ kind: "question", agent_id: "a1", workspace_id: "w1" }]);
    expect(store.getState().inbox).toHaveLength(1);
    const before = store.getState().workspaces;
    await answerSnapshot([{ id: "w1", agents: [{ id: "a1" }] }]);
    await events.idle();
    expect(store.getState().workspaces).toBe(before);

    sockets[0].message({ type: "event", id: 2, kind: "inbox.added", agent_id: "new" });
    await answerInbox([{ kind: "question", agent_id: "a1", workspace_id: "w1" }, { kind: "plan", agent_id: "new", workspace_id: "w2" }]);
    expect(store.getState().inbox).toHaveLength(1);
    await answerSnapshot([...workspaces, { id: "w2", agents: [{ id: "new" }] }]);
    await events.idle();
    expect(store.getState().inbox.map((i) => i.agent_id)).toEqual(["a1", "new"]);
    events.stop();
  });

  // Each step changes what the engine holds, then pushes an event; the page's refetch answers in the order
  // given (an inbox event asks for the workspaces only once its inbox is in, so its inbox answers first).
  // After the run the store must hold what one full load of the engine's last state gives.
  type Engine = { workspaces: Workspace[]; inbox: InboxItem[] };
  // "applied here": the store applies the event itself and asks the engine nothing.
  type Step = { engine: Engine; event: string; order: "inbox first" | "snapshot first" | "applied here" };
  const ws = (id: string, ...agents: string[]): Workspace => ({ id, agents: agents.map((agent) => ({ id: agent })) });
  const item = (kind: string, agent: string, workspace: string, reason = kind): InboxItem => ({ id: `${kind}-${agent}`, kind, agent_id: agent, workspace_id: workspace, reason });
  const base: Engine = { workspaces: [ws("w1", "a1")], inbox: [item("question", "a1", "w1")] };
  it.each<[string, Step[]]>([
    ["an item added, inbox answered first", [{ engine: { ...base, inbox: [...base.inbox, item("plan", "a1", "w1")] }, event: "inbox.added", order: "inbox first" }]],
    ["an item added with another event, snapshot answered first", [{ engine: { ...base, inbox: [...base.inbox, item("plan", "a1", "w1")] }, event: "session.created", order: "snapshot first" }]],
    ["an item's text changed under its key", [{ engine: { ...base, inbox: [item("question", "a1", "w1", "again")] }, event: "inbox.updated", order: "inbox first" }]],
    [
      "an item of a new agent, then it resolves",
      [
        { engine: { workspaces: [...base.workspaces, ws("w2", "a2")], inbox: [...base.inbox, item("plan", "a2", "w2")] }, event: "inbox.added", order: "inbox first" },
        { engine: { workspaces: [...base.workspaces, ws("w2", "a2")], inbox: base.inbox }, event: "inbox.resolved", order: "inbox first" },
      ],
    ],
    [
      "a workspace removed between two inbox events",
      [
        { engine: { workspaces: [...base.workspaces, ws("w2", "a2")], inbox: [...base.inbox, item("plan", "a2", "w2")] }, event: "session.created", order: "inbox first" },
        { engine: base, event: "workspace.removed", order: "applied here" },
        { engine: { ...base, inbox: [] }, event: "inbox.resolved", order: "inbox first" },
      ],
    ],
    ["nothing changed", [{ engine: base, event: "inbox.updated", order: "inbox first" }]],
    ["an event of another kind, nothing changed", [{ engine: base, event: "session.created", order: "inbox first" }]],
  ])("%s: the store reads as a full load does", async (_name, steps) => {
    vi.useRealTimers();
    const { client, pending } = fakeDaemon();
    const store = createAppStore();
    store.dispatch({ type: "snapshot", ...structuredClone(base) });
    const { sockets, events } = started(client, store);
    const answer = async (path: string, engine: Engine) => {
      await vi.waitFor(() => expect(pending.some((p) => p.path === path)).toBe(true));
      const request = pending.splice(pending.findIndex((p) => p.path === path), 1)[0];
      request.resolve(structuredClone(path === "/v1/inbox" ? engine.inbox : engine.workspaces));
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    let id = 0;
    for (const { engine, event, order } of steps) {
      const removed = event === "workspace.removed" ? store.getState().workspaces.find((w) => !engine.workspaces.some((e) => e.id === w.id)) : undefined;
      sockets[0].message({ type: "event", id: ++id, kind: event, workspace_id: removed?.id });
      const paths = { "inbox first": ["/v1/inbox", "/v1/snapshot"], "snapshot first": ["/v1/snapshot", "/v1/inbox"], "applied here": [] }[order];
      for (const path of paths) await answer(path, engine);
      await events.idle();
    }
    expect(pending).toEqual([]);
    const reloaded = createAppStore();
    reloaded.dispatch({ type: "snapshot", ...structuredClone(steps.at(-1)!.engine) });
    const { workspaces, inbox, stale, synced, error } = store.getState();
    expect({ workspaces, inbox, stale, synced, error }).toEqual({
      workspaces: reloaded.getState().workspaces,
      inbox: reloaded.getState().inbox,
      stale: false,
      synced: true,
      error: null,
    });
    events.stop();
  });

  it("an inbox event asks for the inbox first, and for the workspaces once its inbox is applied and a frame went by", async () => {
    vi.useRealTimers();
    const { client, pending } = fakeDaemon();
    const store = createAppStore();
    store.dispatch({ type: "snapshot", workspaces: [{ id: "w1", agents: [{ id: "a1" }] }], inbox: [] });
    const { sockets, events } = started(client, store);
    const askedFirst: string[][] = [];
    store.subscribe(() => askedFirst.push(pending.map((p) => p.path)));
    const frames: FrameRequestCallback[] = [];
    const frame = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    sockets[0].message({ type: "event", id: 1, kind: "inbox.added", agent_id: "a1" });
    expect(askedFirst[0]).toEqual(["/v1/inbox"]);
    pending.splice(0, 1)[0].resolve([{ kind: "question", agent_id: "a1", workspace_id: "w1" }]);
    await vi.waitFor(() => expect(frames).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The card's list is in the store; the workspaces wait for its frame.
    expect(store.getState().inbox).toHaveLength(1);
    expect(pending).toEqual([]);
    frames[0](performance.now());
    await vi.waitFor(() => expect(pending.map((p) => p.path)).toEqual(["/v1/snapshot"]));
    pending.splice(0, 1)[0].resolve([{ id: "w1", agents: [{ id: "a1" }] }]);
    await events.idle();
    expect(store.getState()).toMatchObject({ synced: true, stale: false, error: null });
    frame.mockRestore();
    events.stop();
  });

  const lists = { "/v1/snapshot": [{ id: "w1", agents: [{ id: "a1" }] }], "/v1/inbox": [{ id: "i1", kind: "question", agent_id: "a1", workspace_id: "w1" }] };
  const otherPath = (path: string) => (path === "/v1/inbox" ? "/v1/snapshot" : "/v1/inbox");

  it.each(["/v1/inbox", "/v1/snapshot"] as const)("%s failing at start-up leaves the other list shown and alone is retried until it answers", async (failing) => {
    vi.useRealTimers();
    const { client, pending } = fakeDaemon();
    const store = createAppStore();
    const attempts: number[] = [];
    const events = startEvents(client, store, undefined, (address) => {
      const socket = new FakeSocket(address);
      queueMicrotask(() => socket.open());
      return socket;
    }, (attempt) => (attempts.push(attempt), 0));
    const take = async (path: string) => {
      await vi.waitFor(() => expect(pending.map((p) => p.path)).toContain(path));
      return pending.splice(pending.findIndex((p) => p.path === path), 1)[0];
    };
    (await take(failing)).reject(new TypeError("engine busy"));
    (await take(otherPath(failing))).resolve(lists[otherPath(failing)]);
    await vi.waitFor(() => expect(store.getState().error).toBe("engine busy"));
    const state = store.getState();
    const shown = failing === "/v1/inbox" ? state.workspaces : state.inbox;
    expect(shown).toEqual(lists[otherPath(failing)]);
    expect(state.synced).toBe(false);

    // No message comes: the retry asks again by itself, and for the failed list only.
    (await take(failing)).reject(new TypeError("engine busy"));
    const retry = await take(failing);
    expect(pending).toEqual([]);
    retry.resolve(lists[failing]);
    await vi.waitFor(() => expect(store.getState().synced).toBe(true));
    await events.idle();
    expect(store.getState()).toMatchObject({ error: null, workspaces: lists["/v1/snapshot"], inbox: lists["/v1/inbox"] });
    expect(failing === "/v1/inbox" ? store.getState().workspaces : store.getState().inbox).toBe(shown);
    expect(attempts).toEqual([0, 1]);
    expect(pending).toEqual([]);
    events.stop();
  });

  it("after a failed inbox load the next message of any kind asks for the inbox again (the stream not open: no timer)", async () => {
    vi.useRealTimers();
    const { client, pending } = fakeDaemon();
    const store = createAppStore();
    store.dispatch({ type: "snapshot", workspaces: lists["/v1/snapshot"], inbox: [] });
    const sockets: FakeSocket[] = [];
    const events = startEvents(client, store, undefined, (address) => {
      sockets.push(new FakeSocket(address));
      return sockets[0];
    });
    sockets[0].message({ type: "event", id: 1, kind: "inbox.resolved" });
    await vi.waitFor(() => expect(pending.map((p) => p.path)).toEqual(["/v1/inbox"]));
    pending.splice(0, 1)[0].reject(new TypeError("network down"));
    // Nothing to show first: the workspaces are asked for at once.
    await vi.waitFor(() => expect(pending.map((p) => p.path)).toEqual(["/v1/snapshot"]));
    pending.splice(0, 1)[0].resolve(lists["/v1/snapshot"]);
    await events.idle();
    expect(store.getState()).toMatchObject({ error: "network down", stale: false });
    sockets[0].message({ type: "liveness", agents: {} });
    await vi.waitFor(() => expect(pending.map((p) => p.path)).toEqual(["/v1/inbox"]));
    pending.splice(0, 1)[0].resolve(lists["/v1/inbox"]);
    await events.idle();
    expect(store.getState()).toMatchObject({ error: null, synced: true, inbox: lists["/v1/inbox"] });
    events.stop();
  });
});
