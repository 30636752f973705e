import assert from "node:assert/strict";
import { http, startStandin, test } from "./helpers.js";
import { loadScenario } from "../src/world.js";

test("the organization's approval policy saves per role with optimistic versions", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = (method: string, path: string, body?: unknown) => http(standin.port, method, path, { token: standin.token, body });
  const record = (await call("GET", "/v1/org-permissions")).json;
  const actor = { org_id: record.identity.org_id, actor_sub: record.identity.sub };
  const grants = { allow: true, kinds: ["read"], max_minutes: 30, max_uses: 5, deny: [] };
  const version = record.policy.version as number;
  const saved = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: version, role: "member", permission_grants: grants });
  assert.equal(saved.status, 200);
  assert.deepEqual([saved.json.version, saved.json.roles.member.max_minutes], [version + 1, 30]);
  const stale = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: version, role: null, permission_grants: grants });
  assert.equal(stale.status, 409);
  const texts = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: version + 1, role: null, permission_grants: { ...grants, max_uses: "5" } });
  assert.equal(texts.status, 400);
  const inherited = await call("PUT", "/v1/org-permissions/policy", { ...actor, if_version: version + 1, role: "member", permission_grants: null });
  assert.equal(inherited.json.roles.member, undefined);
  assert.equal((await call("PUT", "/v1/org-permissions/role-assignment", { ...actor, sub: "user-ana", role: "owner" })).status, 200);
  const after = (await call("GET", "/v1/org-permissions")).json;
  assert.equal(after.members.find((m: { sub: string }) => m.sub === "user-ana").role, "owner");
});

test("the organization screen and the account tell one story: same org, its name, the user's role", async (t) => {
  const standin = await startStandin();
  t.after(() => standin.stop());
  const call = async (method: string, path: string, body?: unknown) => (await http(standin.port, method, path, { token: standin.token, body })).json;
  const agree = async () => {
    const account = await call("GET", "/v1/account");
    const record = await call("GET", "/v1/org-permissions");
    const current = account.orgs.find((o: any) => o.id === account.org_id);
    const self = record.members.find((m: any) => m.sub === record.identity.sub);
    assert.deepEqual(
      [record.identity.org_id, record.identity.org_name, record.identity.role, self?.role],
      [account.org_id, current.name, account.role, account.role],
    );
    assert.equal(current.role, account.role);
    return { account, record, self };
  };
  const { record, self } = await agree();
  assert.equal(record.identity.org_name, "Kelvaran");
  assert.ok(self.name && !self.name.startsWith("user-"), "the user has a display name");
  assert.ok((loadScenario("default") as any).org_status.bar.includes(`policy v${record.policy.version}`), "the org status bar names this policy");
  // Assigning the user a role changes the account's role with it.
  const actor = { org_id: record.identity.org_id, actor_sub: record.identity.sub };
  assert.equal((await http(standin.port, "PUT", "/v1/org-permissions/role-assignment", { token: standin.token, body: { ...actor, sub: self.sub, role: "owner" } })).status, 200);
  assert.equal((await agree()).account.role, "owner");
  // Working under another org moves the identity with it.
  await call("POST", "/v1/account/switch-org", { org: "org-personal" });
  const personal = (await agree()).record;
  assert.equal(personal.identity.org_id, "org-personal");
  // The team's members stay with the team: the personal org lists the user alone, as its holder.
  assert.deepEqual(personal.members.map((m: any) => m.sub), [self.sub]);
  assert.deepEqual(personal.roles.flatMap((r: any) => r.holders), [self.sub]);
});
