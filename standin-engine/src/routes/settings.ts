import { join } from "node:path";
import { isObject, type JsonObject } from "../json.js";
import { HttpError, notFound, type Router, type RouteRequest } from "../router.js";
import { body, listField, listOf, optionalText, requiredText, type Engine } from "./context.js";

const KEY_NAME = /^[A-Z][A-Z0-9_]{2,}$/;

// Configuration, API keys and the permission policy's rules: enough state for the settings screens to edit.
export function settingsRoutes(router: Router, engine: Engine): void {
  const { world, settings } = engine;
  const config = world.config;
  const repoValues = (root: string): JsonObject => {
    const repos = isObject(config.repo) ? config.repo : (config.repo = {});
    return isObject(repos[root]) ? repos[root] : (repos[root] = {});
  };
  const overridesOf = (root: string): JsonObject => {
    const all = isObject(config.overrides) ? config.overrides : (config.overrides = {});
    return isObject(all[root]) ? all[root] : (all[root] = {});
  };
  const keys = () => listField(config, "keys");

  router.add("GET", "/v1/config", (request) => {
    const root = request.query.get("repo");
    return {
      user: isObject(config.user) ? config.user : {},
      repo: root ? repoValues(root) : {},
      overrides: root ? overridesOf(root) : {},
      keys: keys(),
    };
  });

  router.add("PATCH", "/v1/config", (request) => {
    const b = body(request);
    const scope = requiredText(b, "scope");
    if (!["user", "repo", "shared"].includes(scope)) throw new HttpError(400, "bad_request", `unknown scope "${scope}"`);
    const root = scope === "user" ? null : requiredText(b, "repo");
    const target = root ? repoValues(root) : isObject(config.user) ? config.user : (config.user = {});
    const updated: string[] = [];
    if (isObject(b.values)) for (const [key, value] of Object.entries(b.values)) {
      target[key] = value;
      updated.push(key);
    }
    if (Array.isArray(b.unset)) for (const key of b.unset) if (typeof key === "string") {
      delete target[key];
      if (root) delete overridesOf(root)[key];
      updated.push(key);
    }
    const path = root
      ? join(root, ".vostrel", scope === "shared" ? "config.json" : "config.local.json")
      : join(settings.home, "config.json");
    world.emit("config.changed", { scope, keys: updated });
    return { updated, path };
  });

  router.add("PUT", "/v1/keys/:name", (request) => {
    const name = request.params.name;
    if (!KEY_NAME.test(name)) throw new HttpError(400, "bad_request", `"${name}" is not a key name`);
    const value = requiredText(body(request), "value");
    const entry = keys().find((k) => k.name === name);
    const stored = { name, set: true, last4: value.slice(-4) };
    if (entry) Object.assign(entry, stored);
    else keys().push(stored);
    const path = `/v1/keys/${name}`;
    for (const provider of Object.keys(world.preflight)) {
      world.preflight[provider] = listOf(world.preflight[provider]).filter((item) => !(isObject(item.action) && item.action.path === path));
    }
    world.emit("key.set", { name });
    return {};
  });

  const policy = world.permissions;
  const rules = () => listField(policy, "rules");
  let counter = 0;
  const changed = () => world.emit("permissions.changed", {});
  const find = (list: JsonObject[], request: RouteRequest, what: string) => {
    const found = list.find((entry) => entry.id === request.params.id);
    if (!found) throw notFound(`no ${what} ${request.params.id}`);
    return found;
  };

  router.add("PATCH", "/v1/permissions", (request) => {
    const unmatched = requiredText(body(request), "unmatched");
    if (!["ask", "allow", "deny"].includes(unmatched)) throw new HttpError(400, "bad_request", `unknown choice "${unmatched}"`);
    policy.unmatched = unmatched;
    changed();
    return policy;
  });
  router.add("PUT", "/v1/permissions/groups", (request) => {
    const groups = body(request).groups;
    if (!isObject(groups)) throw new HttpError(400, "bad_request", "`groups` is required");
    const list = listOf(policy.groups);
    for (const [name, value] of Object.entries(groups)) {
      const entry = list.find((g) => g.name === name);
      if (entry && isObject(value)) Object.assign(entry, value);
      else if (!entry) list.push({ name, ...(isObject(value) ? value : {}) });
    }
    policy.groups = list;
    changed();
    return {};
  });
  // Create, update and delete of one list of the policy, each entry keyed by an id of the engine's making.
  const listRoutes = (field: "rules" | "saved", label: string) => {
    const list = () => listField(policy, field);
    router.add("POST", `/v1/permissions/${field}`, (request) => {
      const entry = { ...body(request), id: `${field === "rules" ? "rule" : "saved"}-${Date.now().toString(36)}-${++counter}` };
      list().push(entry);
      changed();
      return entry;
    });
    router.add("PUT", `/v1/permissions/${field}/:id`, (request) => {
      const entry = find(list(), request, label);
      Object.assign(entry, body(request), { id: entry.id ?? null });
      changed();
      return entry;
    });
    router.add("DELETE", `/v1/permissions/${field}/:id`, (request) => {
      const entry = find(list(), request, label);
      policy[field] = list().filter((e) => e !== entry);
      changed();
      return {};
    });
  };
  listRoutes("rules", "rule");
  router.add("POST", "/v1/permissions/rules/:id/exceptions", (request) => {
    const rule = find(rules(), request, "rule");
    const b = body(request);
    const match = requiredText(b, "match");
    const exclusion = { kind: b.kind ?? null, match, match_type: b.match_type ?? null, describe: `${String(b.match_type ?? "")} ${match}`.trim() };
    rule.exclusions = [...listOf(rule.exclusions), exclusion];
    changed();
    return rule;
  });
  listRoutes("saved", "saved action");

  router.add("GET", "/v1/routing", () => world.routing);
  router.add("PUT", "/v1/routing", (request) => {
    const kinds = body(request).kinds;
    if (!isObject(kinds)) throw new HttpError(400, "bad_request", "`kinds` is required");
    const current = isObject(world.routing.kinds) ? world.routing.kinds : {};
    // A change names only the fields it sets; the rest of the kind stays.
    for (const [kind, value] of Object.entries(kinds)) current[kind] = isObject(value) && isObject(current[kind]) ? { ...current[kind], ...value } : value;
    world.routing.kinds = current;
    world.emit("routing.changed", { kinds: Object.keys(kinds) });
    return {};
  });

  router.add("GET", "/v1/user-settings", () => world.userSettings);
  router.add("PATCH", "/v1/user-settings", (request) => {
    const mode = optionalText(body(request), "claude_permission_mode");
    if (mode !== undefined) world.userSettings.claude_permission_mode = mode;
    return world.userSettings;
  });
}
