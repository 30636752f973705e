import type { JsonObject } from "../json.js";
import { HttpError, notFound, type Router } from "../router.js";
import { body, listOf, requiredText, type Engine } from "./context.js";

const PRESETS = ["autonomous", "permissive", "standard", "secure"];

export function accountRoutes(router: Router, engine: Engine): void {
  const { world } = engine;

  router.add("GET", "/v1/account", () => world.account);

  router.add("POST", "/v1/account/login", () => {
    const job = engine.jobs.start(
      "account.login",
      { steps: ["Opening your browser to sign in", "https://auth.standin.test/vostrel/device?code=STAND-IN", "Waiting for the browser"] },
      () => {
        world.account.signed_in = true;
        world.inbox = world.inbox.filter((item) => item.kind !== "login");
        world.emit("account.changed", { signed_in: true });
      },
    );
    return { job };
  });

  router.add("POST", "/v1/account/logout", () => {
    world.account.signed_in = false;
    world.emit("account.changed", { signed_in: false });
    return { messages: ["Signed out of vostrel."] };
  });

  router.add("POST", "/v1/account/switch-org", (request) => {
    const org = requiredText(body(request), "org");
    const orgs = listOf(world.account.orgs);
    const chosen = orgs.find((o) => o.id === org);
    if (orgs.length > 0 && !chosen) throw notFound(`no org ${org}`);
    for (const entry of orgs) entry.current = entry === chosen;
    world.account.org_id = org;
    if (chosen && typeof chosen.role === "string") world.account.role = chosen.role;
    world.emit("account.changed", { org });
    return { messages: [`Now working under ${typeof chosen?.name === "string" ? chosen.name : org}.`] };
  });

  router.add("GET", "/v1/usage", () => world.usage);

  router.add("GET", "/v1/permissions", () => world.permissions);
  router.add("PUT", "/v1/permissions/preset", (request) => {
    const preset = requiredText(body(request), "preset");
    if (!PRESETS.includes(preset)) throw new HttpError(400, "bad_request", `unknown preset "${preset}"`);
    world.permissions.preset = preset;
    world.emit("permissions.changed", { preset });
    return { preset };
  });

  router.add("GET", "/v1/permissions/asks", () => world.permissionAsks);
  router.add("POST", "/v1/permissions/asks/decide", (request) => {
    const b = body(request);
    const key = requiredText(b, "key");
    const group = world.permissionAsks.find((g) => g.key === key);
    if (!group) throw notFound(`no ask group ${key}`);
    world.permissionAsks = world.permissionAsks.filter((g) => g !== group);
    const mode = typeof b.mode === "string" ? b.mode : "once";
    const items = listOf(group.items);
    const denied = mode === "deny" || mode === "always-deny";
    const chosen = listOf(group.scopes).find((s) => s.value === b.scope);
    const scope: JsonObject = { label: typeof chosen?.label === "string" ? chosen.label : "this request" };
    // The hook's requests in this group are settled: their inbox items go with them.
    const settled = new Set(items.map((item) => item.request_id));
    world.inbox = world.inbox.filter((item) => {
      const permission = item.permission as JsonObject | undefined;
      return !(permission?.via === "hook" && settled.has(permission.request_id));
    });
    world.emit("permissions.decided", { key, mode });
    world.emit("inbox.changed", {});
    return { mode, scope, resumed: denied ? [] : items, stopped: denied ? items : [], skipped: [] };
  });
}
