import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { engineEnv, freshHome, http, runEngine, startStandin, test } from "./helpers.js";
import { removeIfOwned, daemonRecordText } from "../src/info-file.js";

test("--version prints the engine's name and version, configurable", async () => {
  const home = freshHome();
  assert.equal((await runEngine(["--version"], engineEnv(home))).stdout, "vostrel 0.9.0\n");
  const custom = await runEngine(["--version"], engineEnv(home, { VOSTREL_STANDIN_VERSION: "0.10.2rc1" }));
  assert.deepEqual([custom.code, custom.stdout], [0, "vostrel 0.10.2rc1\n"]);
});

test("daemon.json is private, complete and names a daemon that answers", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_VERSION: "0.9.7" });
  t.after(() => standin.stop());
  const path = join(standin.home, ".vostrel", "daemon.json");
  assert.equal(statSync(path).mode & 0o777, 0o600);
  const record = JSON.parse(readFileSync(path, "utf8"));
  assert.deepEqual(Object.keys(record).sort(), ["pid", "port", "token", "version"]);
  assert.equal(record.pid, standin.child.pid);
  assert.equal(record.version, "0.9.7");
  assert.match(record.token, /^[0-9a-f]{64}$/);
  const meta = await http(record.port, "GET", "/v1/meta", { token: record.token });
  assert.equal(meta.status, 200);
});

test("the array form of daemon.json holds the values in declared order", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_INFO_FORM: "array" });
  t.after(() => standin.stop());
  const record = JSON.parse(readFileSync(join(standin.home, ".vostrel", "daemon.json"), "utf8"));
  assert.equal(record.length, 5);
  assert.deepEqual([record[0], typeof record[1], typeof record[2], record[3], record[4]], [null, "number", "string", "0.9.0", standin.child.pid]);
});

test("every route wants the bearer token", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const cases: Array<[string, string, string | undefined]> = [
    ["no token", "/v1/meta", undefined],
    ["wrong token", "/v1/meta", "nope"],
    ["token of another case", "/v1/repos", standin.token.toUpperCase()],
    ["unknown route without token", "/v1/not-a-route", undefined],
  ];
  for (const [name, path, token] of cases) {
    const answer = await http(standin.port, "GET", path, { token });
    assert.equal(answer.status, 401, name);
    assert.equal(answer.json.error.code, "unauthorized", name);
    assert.equal(typeof answer.json.error.message, "string", name);
  }
  const log = await standin.control.log();
  assert.deepEqual(log.map((e) => e.authorized), [false, false, false, false]);
});

test("meta answers the fields the desktop reads", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const meta = await http(standin.port, "GET", "/v1/meta", { token: standin.token });
  assert.equal(meta.status, 200);
  assert.equal(meta.headers["content-type"], "application/json");
  assert.deepEqual(Object.keys(meta.json).slice(0, 6), ["api_version", "engine_version", "pid", "db_path", "tmux", "airgap"]);
  assert.match(meta.json.api_version, /^\d+\.\d+$/);
  assert.equal(meta.json.pid, standin.child.pid);
  assert.equal(meta.json.tmux, false);
  assert.equal(meta.json.airgap, false);
  await standin.control.patchWorld({ meta: { api_version: "2.0" } });
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: standin.token })).json.api_version, "2.0");
});

test("unknown routes and unknown ids answer the engine's error shape", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const cases: Array<[string, string, number, string]> = [
    ["GET", "/v1/no-such-route", 404, "not_found"],
    ["POST", "/v1/sessions/nobody/continue", 404, "not_found"],
    ["DELETE", "/v1/terminals/term-404", 404, "not_found"],
    ["GET", "/v1/agents/nobody", 404, "not_found"],
    ["DELETE", "/v1/meta", 405, "method_not_allowed"],
    ["PUT", "/v1/permissions/preset", 400, "bad_request"],
  ];
  for (const [method, path, status, code] of cases) {
    const answer = await http(standin.port, method, path, { token: standin.token, body: method === "GET" ? undefined : {} });
    assert.equal(answer.status, status, `${method} ${path}`);
    assert.equal(answer.json.error.code, code, `${method} ${path}`);
    assert.ok(answer.json.error.message.length > 0);
  }
});

test("a rotated token is written to daemon.json and the old one is refused", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.rotateToken();
  const record = JSON.parse(readFileSync(join(standin.home, ".vostrel", "daemon.json"), "utf8"));
  assert.notEqual(record.token, standin.token);
  assert.equal(record.port, standin.port);
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: standin.token })).status, 401);
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: record.token })).status, 200);
});

test("the request log never holds the token", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await http(standin.port, "POST", "/v1/debug/log", { token: standin.token, body: { source: "t", level: "info", message: `leak ${standin.token}` } });
  await http(standin.port, "GET", `/v1/inbox?repo=${standin.token}`, { token: standin.token });
  const text = JSON.stringify(await standin.control.log());
  assert.ok(!text.includes(standin.token));
  assert.ok(!text.toLowerCase().includes("authorization"));
  assert.ok(text.includes("<redacted-token>"));
});

test("idle exit ends the daemon and removes its daemon.json", async () => {
  const home = freshHome();
  const run = await runEngine(["daemon", "--tcp", "--idle-exit"], engineEnv(home, { VOSTREL_STANDIN_IDLE_MS: "150" }));
  assert.equal(run.code, 0);
  assert.match(run.stdout, /listening on 127\.0\.0\.1:\d+/);
  assert.match(run.stdout, /stopped \(idle\)/);
  assert.ok(!existsSync(join(home, ".vostrel", "daemon.json")));
  assert.ok(!existsSync(join(home, ".vostrel", "standin-control.json")));
});

test("without --idle-exit the daemon outlives its idle time", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_IDLE_MS: "1" });
  t.after(() => standin.stop());
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: standin.token })).status, 200);
  // Starting a second engine process takes far longer than the 1 ms idle time.
  await runEngine(["--version"], engineEnv(standin.home));
  assert.equal((await http(standin.port, "GET", "/v1/meta", { token: standin.token })).status, 200);
  assert.equal(standin.child.exitCode, null);
});

test("on exit daemon.json is removed only while it still names this daemon", async () => {
  const standin = await startStandin();
  const path = join(standin.home, ".vostrel", "daemon.json");
  const successor = daemonRecordText({ port: 1, token: "t", pid: 999999, version: "1" }, "object");
  writeFileSync(path, successor);
  await standin.stop();
  assert.equal(readFileSync(path, "utf8"), successor);
});

test("removeIfOwned reads both forms and leaves foreign or broken files alone", () => {
  const dir = join(freshHome(), ".vostrel");
  mkdirSync(dir);
  const path = join(dir, "daemon.json");
  const cases: Array<[string, string, boolean]> = [
    ["object naming us", daemonRecordText({ port: 1, token: "t", pid: process.pid, version: "v" }, "object"), true],
    ["array naming us", daemonRecordText({ port: 1, token: "t", pid: process.pid, version: "v" }, "array"), true],
    ["object naming another", daemonRecordText({ port: 1, token: "t", pid: process.pid + 1, version: "v" }, "object"), false],
    ["not JSON", "{", false],
  ];
  for (const [name, text, removed] of cases) {
    writeFileSync(path, text);
    assert.equal(removeIfOwned(path), removed, name);
    assert.equal(existsSync(path), !removed, name);
  }
});

test("event ids keep growing across a restart in the same home", async () => {
  const first = await startStandin();
  const last = await first.control.event("probe.before", {}, { count: 3 });
  await first.stop();
  const second = await startStandin({}, undefined, first.home);
  assert.equal(await second.control.event("probe.after"), last + 1);
  await second.stop();
});
