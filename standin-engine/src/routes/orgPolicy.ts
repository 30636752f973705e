import { isObject, type JsonObject } from "../json.js";
import { HttpError, type Router } from "../router.js";
import { body, requiredText } from "./context.js";

// The organization's approval policy, relayed by the engine from the account service.
export function orgPolicyRoutes(router: Router): void {

  const org: JsonObject = {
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
  const identity = () => org.identity as JsonObject;
  const actorCheck = (b: JsonObject) => {
    if (b.org_id !== identity().org_id || b.actor_sub !== identity().sub) throw new HttpError(403, "forbidden", "not a member of this organization");
  };

  router.add("GET", "/v1/org-permissions", () => org);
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
