import { isObject } from "../json.js";
import { Reply, Router, type RouteRequest } from "../router.js";
import type { World } from "../world.js";
import { accountRoutes } from "./account.js";
import { agentRoutes } from "./agents.js";
import type { Engine } from "./context.js";
import { engineRoutes } from "./engine.js";
import { providerRoutes } from "./providers.js";
import { reviewRoutes } from "./review.js";
import { knowledgeRoutes } from "./knowledge.js";
import { orgPolicyRoutes } from "./orgPolicy.js";
import { sessionRoutes } from "./sessions.js";
import { settingsRoutes } from "./settings.js";
import { setupRoutes } from "./setup.js";

export type { Engine } from "./context.js";

export function buildRouter(engine: Engine): Router {
  const router = new Router();
  engineRoutes(router, engine);
  sessionRoutes(router, engine);
  providerRoutes(router, engine);
  accountRoutes(router, engine);
  settingsRoutes(router, engine);
  agentRoutes(router, engine);
  knowledgeRoutes(router, engine);
  orgPolicyRoutes(router, engine.world);
  reviewRoutes(router, engine);
  setupRoutes(router, engine);
  return router;
}

function keyMatches(key: string, method: string, path: string): boolean {
  const space = key.indexOf(" ");
  if (space < 0 || key.slice(0, space).toUpperCase() !== method) return false;
  const parts = key.slice(space + 1).split("/");
  const segments = path.split("/");
  return parts.length === segments.length && parts.every((part, i) => part === "*" || part === segments[i]);
}

// Fixed answers from the scenario ("GET /v1/routing", "*" for one segment) for routes without behaviour of their own.
export function fixtureReply(world: World, request: Omit<RouteRequest, "params">): Reply | undefined {
  for (const [key, value] of Object.entries(world.fixtures)) {
    if (!keyMatches(key, request.method, request.path)) continue;
    if (isObject(value) && typeof value.$status === "number") return new Reply(value.$status, value.$body);
    return new Reply(200, value);
  }
  return undefined;
}
