import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import { eventStream, http, startStandin, test } from "./helpers.js";

// As in scripts/test and CI: a test that can't run here fails instead of skipping.
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";

test("a new user's engine: providers installed and signed in as jobs, health checks that follow", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_SCENARIO: "fresh" });
  t.after(() => standin.stop());
  const call = async (method: string, path: string, body: unknown = {}) => (await http(standin.port, method, path, { token: standin.token, body })).json;
  const stream = await eventStream(standin);

  assert.equal((await call("GET", "/v1/account")).signed_in, false);
  const rows = await call("GET", "/v1/providers/installed");
  assert.deepEqual(rows.map((r: any) => [r.provider, r.state, r.signed_in]), [
    ["claude", "missing", null],
    ["codex", "missing", null],
    ["antigravity", "missing", null],
    ["opencode", "missing", null],
  ]);
  assert.deepEqual(await call("GET", "/v1/repos"), []);

  const { job } = await call("POST", "/v1/providers/claude/install");
  const done = await stream.until((e) => e.kind === "job.done" && e.payload.job === job);
  assert.equal(done.payload.result.version, "2.1.0");
  assert.ok(stream.seen.some((e) => e.kind === "job.progress" && e.payload.job === job && e.id < done.id));
  const signIn = (checks: any[]) => checks.find((c) => c.name === "Claude Code sign-in");
  assert.deepEqual(signIn(await call("GET", "/v1/doctor")), { name: "Claude Code sign-in", level: "warn", detail: "not signed in" });

  // The sign-in pane takes a method, then the code.
  const login = await call("POST", "/v1/providers/claude/login", {});
  await call("POST", `/v1/terminals/${login.terminal}/input`, { text: "1" });
  await call("POST", `/v1/terminals/${login.terminal}/input`, { text: "CODE-1234" });
  assert.equal((await call("GET", "/v1/providers/installed"))[0].signed_in, true);
  assert.equal(signIn(await call("GET", "/v1/doctor")).level, "ok");

  assert.deepEqual(await call("PUT", "/v1/permissions/preset", { preset: "autonomous" }), { preset: "autonomous" });
  assert.equal((await http(standin.port, "PUT", "/v1/permissions/preset", { token: standin.token, body: { preset: "reckless" } })).status, 400);
  stream.socket.close();
});

test("the engine upgrade ends with the engine answering as the newer version", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_SCENARIO: "fresh" });
  t.after(() => standin.stop());
  const call = async (method: string, path: string, body: unknown = {}) => (await http(standin.port, method, path, { token: standin.token, body })).json;
  await standin.control.patchWorld({ meta: { api_version: "0.9", engine_version: "0.8.0", latest_version: "0.10.0" } });
  const update = (await call("GET", "/v1/doctor")).find((c: any) => c.name === "vostrel update");
  assert.deepEqual(update, { name: "vostrel update", level: "warn", detail: "vostrel 0.10.0 is out (you have 0.8.0)" });

  const stream = await eventStream(standin);
  const { job } = await call("POST", "/v1/engine/upgrade");
  const done = await stream.until((e) => e.kind === "job.done" && e.payload.job === job);
  assert.deepEqual(done.payload.result, { version: "0.10.0" });
  const stages = stream.seen.filter((e) => e.kind === "job.progress" && e.payload.stage).map((e) => e.payload.stage);
  assert.deepEqual(stages, ["resolving", "installing", "restarting"]);
  const meta = await call("GET", "/v1/meta");
  assert.equal(meta.engine_version, "0.10.0");
  assert.equal(meta.api_version, "1.4");
  assert.equal((await call("GET", "/v1/doctor")).find((c: any) => c.name === "vostrel update").level, "ok");
  stream.socket.close();
});

test("a sign-in pane lives on the engine's own tmux server even when shells are records only", async (t) => {
  if (spawnSync("tmux", ["-V"]).status !== 0) {
    assert.ok(!everyTestMustRun, "tmux is not installed, and every test must run");
    return t.skip("tmux is not installed");
  }
  const standin = await startStandin({ VOSTREL_STANDIN_SCENARIO: "fresh", VOSTREL_STANDIN_TMUX: "0" });
  t.after(() => standin.stop());
  const call = async (method: string, path: string, body: unknown = {}) => (await http(standin.port, method, path, { token: standin.token, body })).json;
  const server = `vostrel-standin-${standin.child.pid}`;

  const login = await call("POST", "/v1/providers/opencode/login", {});
  assert.equal(login.server, server);
  const pane = () => spawnSync("tmux", ["-L", server, "capture-pane", "-p", "-t", login.target], { encoding: "utf8" });
  assert.equal(pane().status, 0, `the pane ${login.target} is on ${server}`);
  const shell = await call("POST", "/v1/terminals/shell", {});
  assert.equal(shell.server, undefined, "a shell stays a record when tmux is off for shells");

  await standin.stop();
  assert.notEqual(pane().status, 0, "the engine's tmux server ends with it");
});
