import assert from "node:assert/strict";
import { eventStream as events, http, startStandin, test } from "./helpers.js";
import { loadScenario } from "../src/world.js";

const STATUSES = ["processing", "starting", "idle", "waiting", "failed", "exited", "paused", "done"];
const KINDS = ["waiting", "permission", "question", "plan", "review", "merge_failed", "proposed_checks", "credentials", "login", "org_notice", "setup"];

test("the default scenario covers the status vocabulary, the inbox kinds and agent trees", () => {
  const s = loadScenario("default") as any;
  const agents = s.workspaces.flatMap((w: any) => w.agents);
  const sessionStatuses = new Set(s.sessions.map((x: any) => x.status));
  for (const status of STATUSES) assert.ok(sessionStatuses.has(status), status);
  assert.ok(s.sessions.some((x: any) => x.status === "processing" && s.alive[x.id] === false), "a working session whose process is gone");
  const kinds = new Set(s.inbox.map((i: any) => i.kind));
  for (const kind of KINDS) assert.ok(kinds.has(kind), kind);
  const ids = new Set(agents.map((a: any) => a.id));
  assert.ok(agents.some((a: any) => a.parent_id && ids.has(a.parent_id) && agents.find((p: any) => p.id === a.parent_id).parent_id));
  assert.ok(agents.some((a: any) => a.parent_id && !ids.has(a.parent_id)), "a worker whose parent is outside the snapshot");
  for (const session of s.sessions) assert.ok(ids.has(session.id), `session ${session.id} is an agent`);
  assert.equal(s.debug.staff, false);
});

test("scenario times are relative to the daemon's clock", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_NOW: "1000000", VOSTREL_STANDIN_SCENARIO: "minimal" });
  t.after(() => standin.stop());
  const [session] = (await http(standin.port, "GET", "/v1/sessions?repo=%2Fhome%2Fdev%2Fsrc%2Fdemo", { token: standin.token })).json;
  assert.equal(session.created_at, 1000000 - 600);
  assert.equal(session.status_since, 1000000 - 120);
});

test("sessions, snapshot and inbox filter by repository", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const get = async (path: string) => (await http(standin.port, "GET", path, { token: standin.token })).json;
  const repos = await get("/v1/repos");
  assert.deepEqual(repos.map((r: any) => r.name), ["atlas", "harbor", "lumen"]);
  const harbor = encodeURIComponent("/home/dev/src/harbor");
  assert.deepEqual((await get(`/v1/sessions?repo=${harbor}`)).map((s: any) => s.status), ["starting", "idle", "failed"]);
  const workspaces = await get(`/v1/snapshot?repo=${harbor}`);
  assert.ok(workspaces.length > 0 && workspaces.every((w: any) => w.id.startsWith("harbor/")));
  const inbox = await get(`/v1/inbox?repo=${harbor}`);
  assert.ok(inbox.every((i: any) => !i.workspace_id || i.workspace_id.startsWith("harbor/")));
  assert.ok(inbox.some((i: any) => i.kind === "org_notice"), "items without a workspace belong to every repo");
  // A parent outside the snapshot is still known to the agents route.
  assert.equal((await get("/v1/agents/ghost-atlas-planner")).parent_id, "sup-atlas-login");
  assert.equal((await get("/v1/agents/sup-atlas-login")).parent_id, null);
});

test("a provider install answers a job, reports progress, then installs the provider", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const stream = await events(standin);
  const answer = await http(standin.port, "POST", "/v1/providers/opencode/install", { token: standin.token, body: {} });
  assert.equal(answer.status, 200);
  const job = answer.json.job;
  const done = await stream.until((e) => e.kind === "job.done" && e.payload.job === job);
  assert.equal(done.payload.job_kind, "provider.install");
  const progress = stream.seen.filter((e) => e.kind === "job.progress" && e.payload.job === job);
  assert.ok(progress.length >= 2 && progress.every((e) => typeof e.payload.line === "string" && e.id < done.id));
  const rows = (await http(standin.port, "GET", "/v1/providers/installed", { token: standin.token })).json;
  const row = rows.find((r: any) => r.provider === "opencode");
  assert.equal(row.state, "installed");
  assert.ok(row.path.endsWith("/opencode"));
  stream.socket.close();
});

test("a held job waits for the control listener, which can fail it", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  await standin.control.patchWorld({ jobs: { "engine.upgrade": { steps: [], hold: true } } });
  const stream = await events(standin);
  const { job } = (await http(standin.port, "POST", "/v1/engine/upgrade", { token: standin.token, body: {} })).json;
  assert.deepEqual(await standin.control.jobs(), [{ job, kind: "engine.upgrade", state: "running" }]);
  await standin.control.jobProgress(job, { stage: "downloading" });
  await standin.control.finishJob(job, { ok: false, error: { message: "no network", tail: ["error: timed out"] } });
  const failed = await stream.until((e) => e.kind === "job.failed");
  assert.deepEqual(failed.payload, { job, error: { message: "no network", tail: ["error: timed out"] }, job_kind: "engine.upgrade" });
  assert.equal(stream.seen.find((e) => e.kind === "job.progress").payload.stage, "downloading");
  stream.socket.close();
});

test("pausing and closing a session change the world and tell the stream", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const stream = await events(standin);
  const post = (path: string) => http(standin.port, "POST", path, { token: standin.token, body: {} });
  const paused = (await post("/v1/sessions/sup-atlas-login/pause")).json.paused;
  // Every member still at work, including the worker whose parent is known only outside the snapshot; not the finished reviewer.
  assert.deepEqual(paused.sort(), ["sub-atlas-form-tests", "sup-atlas-login", "wrk-atlas-form", "wrk-atlas-ratelimit", "wrk-atlas-store"]);
  const atlas = encodeURIComponent("/home/dev/src/atlas");
  const session = (await http(standin.port, "GET", `/v1/sessions?repo=${atlas}`, { token: standin.token })).json.find((s: any) => s.id === "sup-atlas-login");
  assert.equal(session.status, "paused");
  assert.equal((await post("/v1/sessions/sup-atlas-ci/close")).status, 200);
  await stream.until((e) => e.kind === "workspace.removed" && e.workspace_id === "atlas/flaky-ci");
  const snapshot = (await http(standin.port, "GET", "/v1/snapshot", { token: standin.token })).json;
  assert.ok(!snapshot.some((w: any) => w.id === "atlas/flaky-ci"));
  const inbox = (await http(standin.port, "GET", "/v1/inbox", { token: standin.token })).json;
  assert.ok(!inbox.some((i: any) => i.workspace_id === "atlas/flaky-ci"));
  assert.equal((await post("/v1/sessions/sup-atlas-ci/close")).status, 404);
  stream.socket.close();
});

test("an inbox action settles the item of the kind it answers", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const inbox = async () => (await http(standin.port, "GET", "/v1/inbox", { token: standin.token })).json;
  const before = await inbox();
  const post = (path: string, body: unknown) => http(standin.port, "POST", path, { token: standin.token, body });
  // sup-atlas-docs has a waiting and a question item; "read" answers org notices by their notice id.
  assert.equal((await post("/v1/inbox/notice-42/read", {})).status, 200);
  assert.equal((await post("/v1/inbox/sup-harbor-db/approve", { feedback: "" })).status, 200);
  assert.equal((await post("/v1/inbox/nobody/approve", {})).status, 404);
  const after = await inbox();
  assert.equal(after.length, before.length - 2);
  assert.ok(!after.some((i: any) => i.kind === "org_notice" || i.kind === "plan"));
});

test("a continue that needs setting up answers the preflight", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const answer = await http(standin.port, "POST", "/v1/sessions/sup-harbor-deps/continue", { token: standin.token, body: {} });
  assert.equal(answer.status, 409);
  assert.equal(answer.json.preflight[0].provider, "antigravity");
  assert.equal(answer.json.error.code, "preflight");
});

test("login terminals sign the provider in once the code went in", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const post = (path: string, body: unknown) => http(standin.port, "POST", path, { token: standin.token, body });
  const login = (await post("/v1/providers/antigravity/login", {})).json;
  assert.equal(typeof login.terminal, "string");
  assert.equal(typeof login.target, "string");
  await post(`/v1/terminals/${login.terminal}/input`, { text: "1" });
  await post(`/v1/terminals/${login.terminal}/input`, { text: "CODE-123" });
  const rows = (await http(standin.port, "GET", "/v1/providers/installed", { token: standin.token })).json;
  assert.equal(rows.find((r: any) => r.provider === "antigravity").signed_in, true);
  assert.deepEqual((await http(standin.port, "GET", "/v1/providers/antigravity/preflight", { token: standin.token })).json, []);
  assert.equal((await post("/v1/sessions/sup-harbor-deps/continue", {})).status, 200);
  const inbox = (await http(standin.port, "GET", "/v1/inbox", { token: standin.token })).json;
  assert.ok(!inbox.some((i: any) => i.kind === "credentials"));
  assert.equal((await http(standin.port, "DELETE", `/v1/terminals/${login.terminal}`, { token: standin.token, body: {} })).status, 200);
  assert.equal((await http(standin.port, "DELETE", `/v1/terminals/${login.terminal}`, { token: standin.token, body: {} })).status, 404);
});

test("scenario fixtures answer routes without behaviour, with wildcards", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const readiness = await http(standin.port, "GET", "/v1/sessions/sup-atlas-login/pr/readiness", { token: standin.token });
  assert.deepEqual(Object.keys(readiness.json), ["ready", "reasons", "pr"]);
  await standin.control.patchWorld({ fixtures: { "GET /v1/usage": { $status: 503, $body: { error: { code: "busy", message: "later" } } } } });
  assert.equal((await http(standin.port, "GET", "/v1/usage", { token: standin.token })).status, 503);
});
