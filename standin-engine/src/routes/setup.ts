import type { JsonObject } from "../json.js";
import type { Router } from "../router.js";
import type { Engine } from "./context.js";

// Dotted versions compared part by part as numbers ("0.10.0" is after "0.9.1").
function newer(candidate: string, current: string): boolean {
  const a = candidate.split(".").map(Number);
  const b = current.split(".").map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// The engine's health checks, from the world as it is now: tmux, the engine's own version against
// `meta.latest_version`, and the sign-in of each installed provider. A scenario fixture replaces them.
export function setupRoutes(router: Router, engine: Engine): void {
  const { world, settings } = engine;

  router.add("GET", "/v1/doctor", () => {
    const checks: JsonObject[] = [];
    checks.push(engine.tmux ? { name: "tmux", level: "ok", detail: "tmux is available" } : { name: "tmux", level: "fail", detail: "tmux not found" });
    const current = typeof world.meta.engine_version === "string" ? world.meta.engine_version : settings.version;
    const latest = typeof world.meta.latest_version === "string" ? world.meta.latest_version : current;
    checks.push(
      newer(latest, current)
        ? { name: "vostrel update", level: "warn", detail: `vostrel ${latest} is out (you have ${current})` }
        : { name: "vostrel update", level: "ok", detail: `vostrel ${current} is the latest` },
    );
    for (const row of world.providers) {
      if (row.state !== "installed") continue;
      const name = `${String(row.name ?? row.provider)} sign-in`;
      checks.push(row.signed_in === true ? { name, level: "ok", detail: "signed in" } : { name, level: "warn", detail: "not signed in" });
    }
    return checks;
  });
}
