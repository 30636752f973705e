import assert from "node:assert/strict";
import { once } from "node:events";
import WebSocket from "ws";
import { eventually, http, startStandin, type Standin, test } from "./helpers.js";

interface Received {
  messages: Array<string | Buffer>;
  next(predicate?: (m: any) => boolean): Promise<any>;
  closed: Promise<[number, string]>;
}

function receive(socket: WebSocket): Received {
  const messages: Array<string | Buffer> = [];
  const waiters: Array<() => void> = [];
  socket.on("message", (data: Buffer, isBinary: boolean) => {
    messages.push(isBinary ? data : data.toString("utf8"));
    for (const wake of waiters.splice(0)) wake();
  });
  const closed = once(socket, "close").then(([code, reason]) => [code as number, String(reason)] as [number, string]);
  let read = 0;
  return {
    messages,
    closed,
    async next(predicate = () => true) {
      for (;;) {
        while (read < messages.length) {
          const raw = messages[read++];
          const value = typeof raw === "string" ? JSON.parse(raw) : raw;
          if (predicate(value)) return value;
        }
        await new Promise<void>((wake) => waiters.push(wake));
      }
    },
  };
}

async function openStream(standin: Standin, query = "", token = standin.token) {
  const socket = new WebSocket(`ws://localhost:${standin.port}/v1/events${query}`);
  const received = receive(socket);
  await once(socket, "open");
  socket.send(token);
  return { socket, received };
}

test("a stream that sends the token first gets liveness, then the world's events", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const { socket, received } = await openStream(standin, "?since=0");
  const liveness = await received.next();
  assert.equal(liveness.type, "liveness");
  assert.equal(liveness.agents["sup-atlas-login"], true);
  const pause = await http(standin.port, "POST", "/v1/sessions/sup-atlas-ci/continue", { token: standin.token, body: {} });
  assert.equal(pause.status, 200);
  const event = await received.next((m) => m.type === "event" && m.kind === "agent.status");
  assert.equal(event.agent_id, "sup-atlas-ci");
  assert.equal(event.root_id, "sup-atlas-ci");
  assert.equal(event.workspace_id, "atlas/flaky-ci");
  assert.equal(event.payload.status, "processing");
  assert.ok(event.id >= 1 && typeof event.ts === "number");
  socket.close();
});

test("a wrong first frame closes the stream with 4401", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const cases: Array<[string, (s: WebSocket) => void]> = [
    ["wrong text", (s) => s.send("not the token")],
    ["empty text", (s) => s.send("")],
    ["token as binary", (s) => s.send(Buffer.from(standin.token))],
  ];
  for (const [name, first] of cases) {
    const socket = new WebSocket(`ws://localhost:${standin.port}/v1/events`);
    const received = receive(socket);
    await once(socket, "open");
    first(socket);
    assert.deepEqual(await received.closed, [4401, "token refused"], name);
    assert.equal(received.messages.length, 0, name);
  }
});

test("events after `since` are replayed; a stream filtered by repo skips other repos", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const first = await standin.control.event("probe.one", {}, { workspace_id: "atlas/flaky-ci" });
  const second = await standin.control.event("probe.two", {}, { workspace_id: "harbor/cli-help" });
  const third = await standin.control.event("probe.three", {}, { count: 3 });
  const all = await openStream(standin, `?since=${first}`);
  assert.equal((await all.received.next((m) => m.type === "event")).id, second);
  const burst = [await all.received.next((m) => m.type === "event"), await all.received.next((m) => m.type === "event")];
  assert.deepEqual(burst.map((e) => [e.id, e.payload.seq]), [[second + 1, 0], [second + 2, 1]]);
  const harbor = await openStream(standin, `?since=0&repo=${encodeURIComponent("/home/dev/src/atlas")}`);
  const ids = [(await harbor.received.next((m) => m.type === "event")).id, (await harbor.received.next((m) => m.type === "event")).id];
  assert.deepEqual(ids, [first, second + 1]);
  assert.equal(third, second + 3);
  all.socket.close();
  harbor.socket.close();
});

test("control pushes text and binary messages and closes streams with a chosen code", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const { received } = await openStream(standin);
  assert.equal((await received.next()).type, "liveness");
  assert.equal((await received.next()).type, "status");
  assert.equal(await standin.control.pushMessage({ type: "resnapshot" }), 1);
  assert.deepEqual(await received.next(), { type: "resnapshot" });
  await standin.control.pushBinary(new Uint8Array([0, 255, 1]));
  assert.deepEqual([...(await received.next())], [0, 255, 1]);
  assert.equal(await standin.control.closeStreams({ code: 4401, reason: "rotated" }), 1);
  assert.deepEqual(await received.closed, [4401, "rotated"]);
});

test("a dropped stream ends without a close frame", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const { received } = await openStream(standin);
  await received.next();
  await standin.control.closeStreams({ drop: true });
  assert.equal((await received.closed)[0], 1006);
});

test("a refused handshake answers the chosen HTTP status, then streams open again", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.refuseStreams(403, 1);
  const refused = new WebSocket(`ws://localhost:${standin.port}/v1/events`);
  refused.on("error", () => undefined);
  const [, response] = (await once(refused, "unexpected-response")) as [unknown, { statusCode: number }];
  assert.equal(response.statusCode, 403);
  const { received, socket } = await openStream(standin);
  assert.equal((await received.next()).type, "liveness");
  socket.close();
});

test("texts the client sends after the token reach the request log, the token does not", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const { socket, received } = await openStream(standin);
  await received.next();
  socket.send("hello daemon");
  const log = await eventually("the text in the log", async () => {
    const entries = await standin.control.log();
    return entries.some((e) => e.event === "text") ? entries : undefined;
  });
  assert.equal(log.find((e) => e.event === "text")?.body, "hello daemon");
  assert.deepEqual(log.filter((e) => e.method === "WS").map((e) => e.event), ["handshake", "authorised", "text"]);
  assert.ok(!JSON.stringify(log).includes(standin.token));
  socket.close();
});
