import assert from "node:assert/strict";
import { once } from "node:events";
import WebSocket from "ws";
import { http, startStandin, test } from "./helpers.js";

const ATLAS = "/home/dev/src/atlas";
const q = encodeURIComponent(ATLAS);

test("a recorded decision can supersede an older one", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const recorded = await call("POST", "/v1/decisions", { repo: ATLAS, topic: "Sessions", decision: "Sessions live in Postgres.", paths: ["src/auth/**"], supersedes: "dec-1" });
  assert.deepEqual(recorded.json.told, ["Login flow"]);
  const decisions = (await call("GET", `/v1/decisions?repo=${q}`)).json;
  assert.equal(decisions[0].body, "Sessions live in Postgres.");
  assert.equal(decisions[0].status, "accepted");
  assert.equal(decisions.find((d: any) => d.id === "dec-1").status, "superseded");
  assert.equal((await call("POST", "/v1/decisions", { repo: ATLAS, topic: "x", decision: "y", supersedes: "dec-404" })).status, 404);
  assert.deepEqual((await call("GET", `/v1/decisions?repo=${encodeURIComponent("/home/dev/src/lumen")}`)).json, []);
});

test("adding a folder indexes it as a job; search finds passages by any word", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const socket = new WebSocket(`ws://localhost:${standin.port}/v1/events`);
  const done = new Promise<any>((resolve) =>
    socket.on("message", (data: Buffer) => {
      const message = JSON.parse(data.toString());
      if (message.kind === "job.done") resolve(message);
    }),
  );
  await once(socket, "open");
  socket.send(standin.token);
  const added = (await call("POST", `/v1/kb/sources?repo=${q}`, { path: "/home/dev/specs", private: true })).json;
  assert.equal((await done).payload.job, added.job);
  const source = (await call("GET", `/v1/kb/sources?repo=${q}`)).json.find((s: any) => s.id === added.id);
  assert.deepEqual([source.kind, source.visibility, source.docs > 0], ["folder", "private", true]);
  assert.equal((await call("DELETE", `/v1/kb/sources/${added.id}?repo=${q}`, {})).status, 200);
  const hits = (await call("GET", `/v1/kb/search?repo=${q}&q=${encodeURIComponent("magic nothing")}`)).json;
  assert.deepEqual(hits.map((h: any) => h.chunk_id), ["kb-1:auth:3"]);
  assert.deepEqual((await call("GET", `/v1/kb/search?repo=${q}&q=`)).json, []);
  socket.close();
});
