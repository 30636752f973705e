import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { engineEnv, http, startStandin, test } from "./helpers.js";

function controlCli(home: string, ...args: string[]) {
  const run = spawnSync("node", ["dist/control.js", ...args], { env: engineEnv(home), encoding: "utf8" });
  return { code: run.status, out: run.stdout, err: run.stderr };
}

test("the shell CLI finds the control listener through the home and speaks JSON", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const info = controlCli(standin.home, "info");
  assert.equal(info.code, 0, info.err);
  assert.equal(JSON.parse(info.out).port, standin.port);
  assert.equal(controlCli(standin.home, "fault", '{"path":"/v1/usage","status":502}').code, 0);
  assert.equal((await http(standin.port, "GET", "/v1/usage", { token: standin.token })).status, 502);
  const bad = controlCli(standin.home, "fault", '{"status":502}');
  assert.equal(bad.code, 1);
  assert.match(bad.err, /answered 400/);
});

test("a delayed answer still carries the route's body", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.fault({ path: "/v1/repos", delay_ms: 50, times: 1 });
  const answer = await http(standin.port, "GET", "/v1/repos", { token: standin.token });
  assert.equal(answer.status, 200);
  assert.equal(answer.json.length, 3);
});

test("a started session is listed at once and tells the stream", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_SCENARIO: "minimal" });
  t.after(() => standin.stop());
  const repo = "/home/dev/src/demo";
  const started = await http(standin.port, "POST", "/v1/sessions", { token: standin.token, body: { repo, prompt: "Add a changelog", provider: "codex" } });
  assert.equal(started.status, 200);
  const sessions = (await http(standin.port, "GET", `/v1/sessions?repo=${encodeURIComponent(repo)}`, { token: standin.token })).json;
  assert.equal(sessions[0].id, started.json.id);
  assert.equal(sessions[0].status, "starting");
  const snapshot = (await http(standin.port, "GET", "/v1/snapshot", { token: standin.token })).json;
  const workspace = snapshot.find((w: any) => w.id === sessions[0].workspace_id);
  assert.equal(workspace.agents[0].id, started.json.id);
  assert.equal(workspace.agents[0].provider, "codex");
  assert.ok(workspace.path.startsWith(repo + "/"));
  const unknownRepo = await http(standin.port, "POST", "/v1/sessions", { token: standin.token, body: { repo: "/nowhere" } });
  assert.equal(unknownRepo.status, 404);
  assert.equal((await standin.control.info()).last_event_id, 1);
});

test("a start may first answer a conflict or a preflight, as the scenario says", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const start = (body: unknown) => http(standin.port, "POST", "/v1/sessions", { token: standin.token, body });
  const harbor = "/home/dev/src/harbor";
  const conflict = await start({ repo: harbor, prompt: "Fix the CLI" });
  assert.equal(conflict.status, 409);
  assert.deepEqual(conflict.json.conflict.choices.map((c: any) => c.key), ["continue", "new"]);
  assert.deepEqual(conflict.json.conflict.sessions.map((s: any) => s.status), ["starting", "idle"]);
  const opened = await start({ repo: harbor, choice: "continue", session_id: "sup-harbor-cli" });
  assert.deepEqual(opened.json, { opened: { id: "sup-harbor-cli" } });
  const anyway = await start({ repo: harbor, prompt: "Fix the CLI", choice: "new" });
  assert.equal(anyway.status, 200);
  assert.equal(anyway.json.notes[0].tone, "ok");
  const preflight = await start({ repo: "/home/dev/src/atlas", provider: "antigravity" });
  assert.equal(preflight.status, 409);
  assert.equal(preflight.json.error.code, "preflight");
  assert.equal(preflight.json.preflight[0].kind, "signin");
});

test("opening a pull request is a job whose result is the address", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.patchWorld({ jobs: { "session.pr": { hold: true, steps: [] } } });
  const { job } = (await http(standin.port, "POST", "/v1/sessions/sup-atlas-login/pr", { token: standin.token, body: { title: "t", body: "b", draft: true } })).json;
  assert.deepEqual(await standin.control.jobs(), [{ job, kind: "session.pr", state: "running" }]);
  await standin.control.finishJob(job, { ok: true });
  assert.deepEqual(await standin.control.jobs(), [{ job, kind: "session.pr", state: "done" }]);
  const sessions = (await http(standin.port, "GET", `/v1/sessions?repo=${encodeURIComponent("/home/dev/src/atlas")}`, { token: standin.token })).json;
  assert.match(sessions.find((s: any) => s.id === "sup-atlas-login").pr_url, /^https:\/\/git\.example\.test\/atlas\/pull\/\d+$/);
  assert.equal((await http(standin.port, "POST", "/v1/sessions/nobody/pr", { token: standin.token, body: {} })).status, 404);
});
