import assert from "node:assert/strict";
import { once } from "node:events";
import WebSocket from "ws";
import { http, startStandin, test } from "./helpers.js";
import { unifiedHunks } from "../src/routes/review.js";

test("unified hunks keep three lines of context, split far changes and mark an emptied file +0,0", () => {
  const before = Array.from({ length: 20 }, (_, i) => `l${i + 1}`).join("\n") + "\n";
  const after = before.replace("l2\n", "L2\n").replace("l18\n", "l18\nextra\n");
  assert.deepEqual(
    unifiedHunks(before, after).map((h) => h.text.split("\n")[0]),
    ["@@ -1,5 +1,5 @@", "@@ -16,5 +16,6 @@"],
  );
  assert.equal(unifiedHunks("a\nb\n", "")[0].text, "@@ -1,2 +0,0 @@\n-a\n-b\n");
  assert.equal(unifiedHunks("", "x\n")[0].text, "@@ -0,0 +1 @@\n+x\n");
});

test("the review routes: diff, versioned writes, create-only new files and deletions", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const session = "/v1/sessions/sup-harbor-cli";

  const diff = (await call("GET", `${session}/diff`)).json;
  assert.deepEqual(diff.files.map((f: any) => [f.path, f.status]), [["docs/help.md", "A"], ["docs/old-help.txt", "D"], ["src/cli.rs", "M"]]);
  assert.equal(diff.files[2].hunks.length, 2);
  assert.equal((await call("GET", "/v1/sessions/sup-atlas-login/diff")).json.error.code, "not_ready");

  const file = (await call("GET", `${session}/file?path=src%2Fcli.rs`)).json;
  const edited = file.content.replace("Serve the store", "Serve the harbor store");
  assert.equal((await call("PUT", `${session}/file`, { path: "src/cli.rs", content: edited, base: file.base })).status, 200);
  const again = await call("PUT", `${session}/file`, { path: "src/cli.rs", content: "x", base: file.base });
  assert.deepEqual([again.status, again.json.error.code], [409, "stale"]);
  assert.equal((await call("GET", `${session}/file?path=src%2Fcli.rs`)).json.content, edited);

  // No stamp: a new file only; an existing path is never overwritten blindly.
  assert.equal((await call("PUT", `${session}/file`, { path: "NOTES.md", content: "n\n" })).status, 200);
  assert.equal((await call("PUT", `${session}/file`, { path: "README.md", content: "gone" })).json.error.code, "stale");

  const readme = (await call("GET", `${session}/file?path=README.md`)).json;
  assert.equal((await call("DELETE", `${session}/file`, { path: "README.md", base: "nope" })).json.error.code, "stale");
  assert.equal((await call("DELETE", `${session}/file`, { path: "README.md", base: readme.base })).status, 200);
  const after = (await call("GET", `${session}/diff`)).json.files.map((f: any) => [f.path, f.status]);
  assert.deepEqual(after, [["NOTES.md", "A"], ["README.md", "D"], ["docs/help.md", "A"], ["docs/old-help.txt", "D"], ["src/cli.rs", "M"]]);

  // A busy supervisor takes no edits.
  await standin.control.setAgentStatus("sup-harbor-cli", "processing");
  assert.equal((await call("PUT", `${session}/file`, { path: "more.md", content: "m" })).json.error.code, "busy");
});

test("goals: an empty answer without a goal, autopilot switched with its event; a rewind answers a fresh worker", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const none = await call("GET", "/v1/goal?repo=%2Fhome%2Fdev%2Fsrc%2Fatlas&root=sup-atlas-docs");
  assert.deepEqual([none.status, none.text], [200, ""]);
  assert.equal((await call("GET", "/v1/goal?root=sup-harbor-cli")).json.enabled, false);
  assert.equal((await call("POST", "/v1/goal/enabled", { root: "sup-harbor-cli", enabled: true })).status, 200);
  assert.equal((await call("GET", "/v1/goal?root=sup-harbor-cli")).json.enabled, true);

  const socket = new WebSocket(`ws://localhost:${standin.port}/v1/events`);
  const done = new Promise<any>((resolve) =>
    socket.on("message", (data: Buffer) => {
      const message = JSON.parse(data.toString());
      if (message.kind === "job.done") resolve(message);
    }),
  );
  await once(socket, "open");
  socket.send(standin.token);
  const { job } = (await call("POST", "/v1/agents/wrk-harbor-cli/rewind", { to: 2 })).json;
  const finished = await done;
  assert.deepEqual([finished.payload.job, finished.payload.result], [job, { agent: "wrk-harbor-cli-t2" }]);
  const agents = (await call("GET", "/v1/snapshot")).json.find((w: any) => w.id === "harbor/cli-help").agents;
  assert.deepEqual(agents.map((a: any) => [a.id, a.parent_id, a.status]), [["sup-harbor-cli", null, "idle"], ["wrk-harbor-cli-t2", "sup-harbor-cli", "processing"]]);
  socket.close();
  for (const to of [0, "2"]) assert.equal((await call("POST", "/v1/agents/wrk-harbor-cli-t2/rewind", { to })).status, 400, `to: ${JSON.stringify(to)}`);
});
