import assert from "node:assert/strict";
import { http, startStandin, test } from "./helpers.js";

const ATLAS = "/home/dev/src/atlas";

test("config patches land in their scope and are read back", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const user = await call("PATCH", "/v1/config", { scope: "user", values: { max_agents: 2 } });
  assert.deepEqual(user.json.updated, ["max_agents"]);
  const local = await call("PATCH", "/v1/config", { scope: "repo", repo: ATLAS, unset: ["plan_first"] });
  assert.ok(local.json.path.endsWith("/.vostrel/config.local.json"));
  const config = (await call("GET", `/v1/config?repo=${encodeURIComponent(ATLAS)}`)).json;
  assert.equal(config.user.max_agents, 2);
  assert.equal(config.repo.plan_first, undefined);
  assert.deepEqual(config.overrides, {});
  assert.deepEqual(Object.keys(config), ["user", "repo", "overrides", "keys"]);
  assert.equal((await call("PATCH", "/v1/config", { scope: "team", values: {} })).status, 400);
});

test("a stored key shows only its last four characters and settles key preflight items", async (t) => {
  const standin = await startStandin({ VOSTREL_STANDIN_SCENARIO: "minimal" });
  t.after(() => standin.stop());
  await standin.control.patchWorld({
    preflight: { claude: [{ id: "pf-key", kind: "key", title: "Add an API key", provider: "claude", action: { name: "set_key", method: "PUT", path: "/v1/keys/ANTHROPIC_API_KEY" } }] },
  });
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  assert.equal((await call("PUT", "/v1/keys/ANTHROPIC_API_KEY", { value: "sk-secret-1234", accept: true })).status, 200);
  assert.equal((await call("PUT", "/v1/keys/lower", { value: "x" })).status, 400);
  const keys = (await call("GET", "/v1/config")).json.keys;
  assert.deepEqual(keys, [{ name: "ANTHROPIC_API_KEY", set: true, last4: "1234" }]);
  assert.ok(!JSON.stringify(keys).includes("secret"));
  assert.deepEqual((await call("GET", "/v1/providers/claude/preflight")).json, []);
});

test("permission rules and saved actions can be created, changed and removed", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const created = (await call("POST", "/v1/permissions/rules", { kind: "bash", match: "make", match_type: "prefix", decision: "allow" })).json;
  assert.ok(created.id);
  await call("PUT", `/v1/permissions/rules/${created.id}`, { decision: "ask" });
  await call("POST", `/v1/permissions/rules/${created.id}/exceptions`, { kind: "bash", match: "make clean", match_type: "prefix" });
  let policy = (await call("GET", "/v1/permissions")).json;
  const rule = policy.rules.find((r: any) => r.id === created.id);
  assert.deepEqual([rule.decision, rule.exclusions.length], ["ask", 1]);
  assert.equal((await call("DELETE", `/v1/permissions/rules/${created.id}`, {})).status, 200);
  assert.equal((await call("DELETE", `/v1/permissions/rules/${created.id}`, {})).status, 404);
  assert.equal((await call("PATCH", "/v1/permissions", { unmatched: "deny" })).json.unmatched, "deny");
  await call("PUT", "/v1/permissions/groups", { groups: { shell: { baseline: "ask" } } });
  policy = (await call("GET", "/v1/permissions")).json;
  assert.ok(!policy.rules.some((r: any) => r.id === created.id));
  assert.equal(policy.groups.find((g: any) => g.name === "shell").baseline, "ask");
  assert.equal((await call("PUT", "/v1/permissions/preset", { preset: "secure" })).json.preset, "secure");
  assert.equal((await call("GET", "/v1/permissions")).json.preset, "secure");
});

test("routing edits replace the kinds they name", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  await call("PUT", "/v1/routing", { repo: ATLAS, scope: "user", kinds: { heavy: { model: "developer-codex", fallbacks: [] } } });
  const routing = (await call("GET", `/v1/routing?repo=${encodeURIComponent(ATLAS)}&scope=user`)).json;
  assert.equal(routing.kinds.heavy.model, "developer-codex");
  assert.equal(routing.kinds.light.model, "developer-light");
});

test("switching org marks the new current org and says so", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const switched = await call("POST", "/v1/account/switch-org", { org: "org-personal" });
  assert.equal(switched.json.messages.length, 1);
  const account = (await call("GET", "/v1/account")).json;
  assert.equal(account.org_id, "org-personal");
  assert.deepEqual(account.orgs.map((o: any) => o.current), [true, false]);
  assert.equal((await call("POST", "/v1/account/switch-org", { org: "org-nowhere" })).status, 404);
});

test("the default policy's rules and saved actions use the page's permission vocabulary", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const policy = (await http(standin.port, "GET", "/v1/permissions", { token: standin.token })).json;
  const kinds = ["read", "write", "edit", "bash", "fetch", "mcp", "other"];
  for (const rule of policy.rules) {
    assert.ok(kinds.includes(rule.kind), `rule ${rule.id} kind ${rule.kind}`);
    assert.ok(["exact", "prefix", "glob", "push"].includes(rule.match_type), `rule ${rule.id} match_type ${rule.match_type}`);
    assert.ok(["allow", "ask", "deny"].includes(rule.decision), `rule ${rule.id} decision ${rule.decision}`);
    assert.equal(typeof rule.describe, "string", `rule ${rule.id} describe`);
    assert.ok(Array.isArray(rule.exclusions) && !("exceptions" in rule), `rule ${rule.id} exclusions`);
    // A push rule is a command rule whose target reads source → destination.
    if (rule.match_type === "push") assert.match(rule.match, /^\S+ → \S+$/, `rule ${rule.id}`);
  }
  for (const saved of policy.saved) {
    assert.ok([...kinds, "push"].includes(saved.kind), `saved ${saved.id} kind ${saved.kind}`);
    assert.equal(typeof saved.pattern, "string", `saved ${saved.id} pattern`);
    assert.equal(typeof saved.scope, "string", `saved ${saved.id} scope`);
    assert.ok(["allow", "deny"].includes(saved.decision), `saved ${saved.id} decision`);
    assert.ok(!("match" in saved), `saved ${saved.id} has no rule fields`);
  }
  const asks = (await http(standin.port, "GET", "/v1/permissions/asks", { token: standin.token })).json;
  for (const group of asks) if (group.rule) assert.ok(policy.rules.some((r: { id: string }) => r.id === group.rule), group.key);
});

test("deciding an ask group settles its hook requests' inbox items, and only those", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const permissions = async () =>
    ((await call("GET", "/v1/inbox")).json as { kind: string; permission?: { via?: string; request_id?: string } }[])
      .filter((item) => item.kind === "permission")
      .map((item) => [item.permission?.via, item.permission?.request_id]);
  const before = (await call("GET", "/v1/inbox")).json.length;
  assert.deepEqual(await permissions(), [["terminal", "req-7781"], ["hook", "req-7790"]]);
  const decided = await call("POST", "/v1/permissions/asks/decide", { key: "ask-git-push-main", scope: "remote", mode: "session" });
  assert.deepEqual([decided.status, decided.json.resumed.map((item: { request_id: string }) => item.request_id)], [200, ["req-7790"]]);
  assert.deepEqual(await permissions(), [["terminal", "req-7781"]]);
  assert.equal((await call("GET", "/v1/inbox")).json.length, before - 1);
  assert.deepEqual((await call("GET", "/v1/permissions/asks")).json, []);
  assert.equal((await call("POST", "/v1/permissions/asks/decide", { key: "ask-git-push-main", mode: "once" })).status, 404);
});
