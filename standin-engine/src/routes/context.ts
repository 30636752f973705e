import { isObject, type Json, type JsonObject } from "../json.js";
import { HttpError, type RouteRequest } from "../router.js";
import type { World } from "../world.js";
import type { Jobs } from "../jobs.js";
import type { Terminals } from "../terminals.js";
import type { Settings } from "../settings.js";

export interface Engine {
  world: World;
  jobs: Jobs;
  terminals: Terminals;
  settings: Settings;
  tmux: boolean;
}

export const PROVIDER_IDS = ["claude", "codex", "antigravity", "opencode"];

export function body(request: RouteRequest): JsonObject {
  if (request.body === undefined) return {};
  if (!isObject(request.body)) throw new HttpError(400, "bad_request", "the body must be a JSON object");
  return request.body;
}

export function requiredText(object: JsonObject, key: string): string {
  const value = object[key];
  if (typeof value !== "string" || value === "") throw new HttpError(400, "bad_request", `\`${key}\` is required`);
  return value;
}

export const optionalText = (object: JsonObject, key: string): string | undefined =>
  typeof object[key] === "string" ? (object[key] as string) : undefined;

export const listOf = (value: Json | undefined): JsonObject[] => (Array.isArray(value) ? value.filter(isObject) : []);

// The live list stored under `key` (created when missing), so pushes change the world itself.
export function listField(owner: JsonObject, key: string): JsonObject[] {
  if (!Array.isArray(owner[key])) owner[key] = [];
  return owner[key] as JsonObject[];
}
