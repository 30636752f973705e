import { join } from "node:path";
import type { Router } from "../router.js";
import { body } from "./context.js";
import type { Engine } from "./context.js";

export function engineRoutes(router: Router, engine: Engine): void {
  const { world, settings } = engine;

  router.add("GET", "/v1/meta", () => {
    const meta = world.meta;
    const answer = {
      api_version: meta.api_version ?? "1.4",
      engine_version: meta.engine_version ?? settings.version,
      pid: process.pid,
      db_path: meta.db_path ?? join(settings.home, "vostrel.db"),
      tmux: meta.tmux ?? engine.tmux,
      airgap: meta.airgap ?? false,
    };
    return { ...answer, ...meta, pid: answer.pid };
  });

  router.add("GET", "/v1/debug", () => world.debug);
  router.add("PUT", "/v1/debug", (request) => {
    const enabled = body(request).enabled;
    if (typeof enabled === "boolean") world.debug.enabled = enabled;
    return world.debug;
  });
  router.add("POST", "/v1/debug/log", (request) => {
    world.debugLog.push(body(request));
    return {};
  });

  // Done, the engine answers as the new version: /meta names it and the API version of this build.
  router.add("POST", "/v1/engine/upgrade", () => {
    const target = typeof world.meta.latest_version === "string" ? world.meta.latest_version : settings.version;
    const job = engine.jobs.start(
      "engine.upgrade",
      {
        steps: [{ stage: "resolving" }, `Resolved vostrel ${target}`, { stage: "installing" }, `Installed vostrel ${target}`, { stage: "restarting" }],
        result: { version: target },
      },
      (result) => {
        Object.assign(world.meta, { engine_version: target, api_version: "1.4" });
        return result;
      },
    );
    return { job };
  });

  router.add("POST", "/v1/setup/codex-hook", () => {
    const job = engine.jobs.start("setup.codex_hook", { steps: ["Trusting vostrel's permission hook in Codex"] }, () => {
      world.inbox = world.inbox.filter((item) => !(item.kind === "setup" && item.fix === "codex_hook_trust"));
      world.emit("inbox.changed", { reason: "setup fixed" });
    });
    return { job };
  });
}
