import { isObject, type JsonObject } from "../json.js";
import { HttpError, type Router } from "../router.js";
import type { World } from "../world.js";
import { body, listOf, requiredText } from "./context.js";

// The organization's approval policy, relayed by the engine from the account service. The user's place
// in it is the account's: the org they work under, its name and their role there, so the Account screen
// and this one never tell two stories.
export function orgPolicyRoutes(router: Router, world: World): void {
  const org: JsonObject = world.orgPermissions ?? {
    identity: { org_id: "org-atlas", sub: "user-dev", role: "owner" },
    members: [
      { sub: "user-dev", email: "dev@atlas.example", role: "owner" },
      { sub: "user-ana", email: "ana@atlas.example", role: "member" },
    ],
    roles: [
      { name: "owner", builtin: true, holders: ["user-dev"], permissions: ["org.admin", "policy.edit"] },
      { name: "member", builtin: true, holders: ["user-ana"], permissions: [] },
    ],
    policy: { version: 1, roles: {}, permission_grants: null },
    can_edit_policy: true,
  };
  const currentOrg = () => listOf(world.account.orgs).find((o) => o.id === world.account.org_id);
  const identity = (): JsonObject => {
    const own = org.identity as JsonObject;
    const account = world.account;
    if (typeof account.org_id !== "string") return own;
    const current = currentOrg();
    const name = typeof current?.name === "string" ? current.name : undefined;
    const role = typeof account.role === "string" ? account.role : own.role;
    const merged: JsonObject = { ...own, org_id: account.org_id, role: role ?? null };
    if (name !== undefined) merged.org_name = name;
    else delete merged.org_name;
    return merged;
  };
  // A personal org has the user alone: the team's members and role holders belong to the team's org.
  const record = (): JsonObject => {
    const who = identity();
    const personal = currentOrg()?.personal === true;
    const members = listOf(org.members)
      .filter((m) => !personal || m.sub === who.sub)
      .map((m) => (m.sub === who.sub && typeof who.role === "string" ? { ...m, role: who.role } : m));
    if (!personal) return { ...org, identity: who, members };
    const roles = listOf(org.roles).map((r) => ({ ...r, holders: members.filter((m) => m.role === r.name).map((m) => m.sub ?? null) }));
    return { ...org, identity: who, members, roles };
  };
  const actorCheck = (b: JsonObject) => {
    if (b.org_id !== identity().org_id || b.actor_sub !== identity().sub) throw new HttpError(403, "forbidden", "not a member of this organization");
  };

  router.add("GET", "/v1/org-permissions", record);
  router.add("PUT", "/v1/org-permissions/role-assignment", (request) => {
    const b = body(request);
    actorCheck(b);
    const sub = requiredText(b, "sub");
    const role = requiredText(b, "role");
    const roles = org.roles as JsonObject[];
    const members = org.members as JsonObject[];
    const member = members.find((m) => m.sub === sub);
    if (!member) throw new HttpError(404, "not_found", `no member ${sub}`);
    if (!roles.some((r) => r.name === role)) throw new HttpError(400, "bad_request", `no role ${role}`);
    member.role = role;
    if (sub === identity().sub) setAccountRole(world, role);
    for (const r of roles) r.holders = members.filter((m) => m.role === r.name).map((m) => m.sub ?? null);
    return {};
  });
  router.add("PUT", "/v1/org-permissions/policy", (request) => {
    const b = body(request);
    actorCheck(b);
    const policy = org.policy as JsonObject;
    if (b.if_version !== policy.version) throw new HttpError(409, "conflict", "The approval policy changed since it was loaded.");
    const grants = b.permission_grants;
    if (grants !== null && !isObject(grants)) throw new HttpError(400, "bad_request", "`permission_grants` must be an object or null");
    if (isObject(grants) && (typeof grants.max_minutes !== "number" || typeof grants.max_uses !== "number")) {
      throw new HttpError(400, "bad_request", "`max_minutes` and `max_uses` must be numbers");
    }
    const role = typeof b.role === "string" ? b.role : null;
    const roles = { ...(isObject(policy.roles) ? policy.roles : {}) };
    if (role === null) policy.permission_grants = grants ?? null;
    else if (grants === null) delete roles[role];
    else roles[role] = grants;
    policy.roles = roles;
    policy.version = Number(policy.version) + 1;
    return policy;
  });
}

// The user's own role changed: the account (and its current org's entry) says so too.
function setAccountRole(world: World, role: string): void {
  world.account.role = role;
  for (const entry of listOf(world.account.orgs)) if (entry.id === world.account.org_id) entry.role = role;
  world.emit("account.changed", { role });
}
