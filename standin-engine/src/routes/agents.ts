import { isObject, type JsonObject } from "../json.js";
import { HttpError, type Router } from "../router.js";
import { body, listField, optionalText, requiredText, type Engine } from "./context.js";

const SLUG = /^[a-z0-9][a-z0-9-]*$/;

// Custom agent profiles: a created profile joins the routing's profiles, ready where its provider is.
export function agentRoutes(router: Router, engine: Engine): void {
  const { world } = engine;
  router.add("POST", "/v1/profiles", (request) => {
    const b = body(request);
    const name = requiredText(b, "name");
    if (!SLUG.test(name)) throw new HttpError(400, "bad_request", `"${name}" is not an agent name`);
    const provider = requiredText(b, "provider");
    const profiles = listField(world.routing, "profiles");
    if (profiles.some((p) => p.name === name)) throw new HttpError(409, "conflict", `an agent called ${name} already exists`);
    const sibling = profiles.find((p) => p.provider === provider);
    const profile: JsonObject = {
      name,
      provider,
      model: optionalText(b, "model") ?? null,
      cost_tier: isObject(sibling) && typeof sibling.cost_tier === "string" ? sibling.cost_tier : "medium",
      installed: sibling?.installed === true,
      signed_in: sibling?.signed_in === true,
      excluded: false,
      allowed: true,
      lint_errors: [],
    };
    profiles.push(profile);
    world.emit("profiles.changed", { name });
    return { name, path: `~/.vostrel/agents/${name}.md` };
  });
}
