export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function clone<T>(value: T): T {
  return structuredClone(value);
}

// Scenario times are written relative to start-up ({"ago": 300}, {"in": 900}) so ages stay plausible.
export function resolveTimes(value: Json, now: number): Json {
  if (Array.isArray(value)) return value.map((item) => resolveTimes(item, now));
  if (!isObject(value)) return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && (keys[0] === "ago" || keys[0] === "in") && typeof value[keys[0]] === "number") {
    const offset = value[keys[0]] as number;
    return keys[0] === "ago" ? now - offset : now + offset;
  }
  const out: JsonObject = {};
  for (const key of keys) out[key] = resolveTimes(value[key], now);
  return out;
}
