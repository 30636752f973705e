import { DaemonError, type DaemonClient, type Meta } from "./daemonClient";

export type EngineStatus =
  | { state: "connecting" }
  | { state: "ok" | "upgrade-engine" | "update-app"; meta: Meta }
  | { state: "refused" | "unreachable"; message: string };

export type ApiCompat = "ok" | "engine-too-old" | "app-too-old";

export const MIN_API_VERSION = { major: 1, minor: 0 } as const;

export const NO_ENGINE_STATUS: EngineStatus = {
  state: "unreachable",
  message: "this page runs outside the vostrel app, so no engine is reachable from it",
};

export function apiCompat(apiVersion: unknown): ApiCompat {
  const text = typeof apiVersion === "string" ? apiVersion.trim() : "";
  const match = /^(\d+)\.(\d+)$/.exec(text);
  if (!match) return "engine-too-old";
  const major = Number(match[1]);
  const minor = Number(match[2]);
  if (major < MIN_API_VERSION.major || (major === MIN_API_VERSION.major && minor < MIN_API_VERSION.minor)) {
    return "engine-too-old";
  }
  if (major >= 2) return "app-too-old";
  return "ok";
}

export function engineStatusOf(meta: Meta): EngineStatus {
  const compat = apiCompat(meta?.api_version);
  const state = compat === "ok" ? "ok" : compat === "engine-too-old" ? "upgrade-engine" : "update-app";
  return { state, meta };
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export async function checkEngine(client: DaemonClient): Promise<EngineStatus> {
  try {
    return engineStatusOf(await client.meta());
  } catch (reason) {
    if (reason instanceof DaemonError && reason.code === "agent_caller") {
      return { state: "refused", message: reason.message };
    }
    return { state: "unreachable", message: messageOf(reason) };
  }
}

export const ENGINE_STARTING_PREFIX = "engine starting:";

/** Calls until it succeeds, retrying only while the engine says it is still starting. */
export async function waitForEngine<T>(
  call: () => Promise<T>,
  goOn: () => boolean = () => true,
  pause = 250,
): Promise<T> {
  for (;;) {
    try {
      return await call();
    } catch (reason) {
      if (!messageOf(reason).startsWith(ENGINE_STARTING_PREFIX) || !goOn()) throw reason;
    }
    await new Promise((resolve) => setTimeout(resolve, pause));
  }
}

const TOO_OLD_PREFIX = "engine too old:";

/** The upgrade status for a desktop failure saying the engine has no daemon command, else null. */
export function parseEngineTooOld(text: string): EngineStatus | null {
  if (!text.startsWith(TOO_OLD_PREFIX)) return null;
  const named = /^engine too old: vostrel (\S+) /.exec(text);
  return {
    state: "upgrade-engine",
    meta: {
      api_version: "",
      engine_version: named ? named[1] : "(version unknown)",
      pid: 0,
      db_path: "",
      tmux: false,
      airgap: false,
    },
  };
}
