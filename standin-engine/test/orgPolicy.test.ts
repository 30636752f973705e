import { test } from "node:test";
import assert from "node:assert/strict";
import { http, startStandin } from "./helpers.js";

test("the organization's approval policy saves per role with optimistic versions", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const record = (await call("GET", "/v1/org-permissions")).json;
  const actor = { org_id: record.identity.org_id, actor_sub: record.identity.sub };
  const grants = { allow: true, kinds: ["read"], max_minutes: 30, max_uses: 5, deny: [] };
  const saved = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: 1, role: "member", permission_grants: grants });
  assert.equal(saved.status, 200);
  assert.deepEqual([saved.json.version, saved.json.roles.member.max_minutes], [2, 30]);
  const stale = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: 1, role: null, permission_grants: grants });
  assert.equal(stale.status, 409);
  const texts = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: 2, role: null, permission_grants: { ...grants, max_uses: "5" } });
  assert.equal(texts.status, 400);
  const inherited = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: 2, role: "member", permission_grants: null });
  assert.deepEqual(inherited.json.roles, {});
  assert.equal((await call("PUT", "/v1/org-permissions/role-assignment", { ...actor, sub: "user-ana", role: "owner" })).status, 200);
  const after = (await call("GET", "/v1/org-permissions")).json;
  assert.equal(after.members.find((m: { sub: string }) => m.sub === "user-ana").role, "owner");
});
