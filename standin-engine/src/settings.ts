import { homedir } from "node:os";
import { join } from "node:path";

export type Mode = "normal" | "no-daemon" | "crash" | "no-info" | "no-tcp";

export interface Settings {
  version: string;
  mode: Mode;
  scenario: string;
  idleMs: number;
  startDelayMs: number;
  infoForm: "object" | "array";
  home: string;
  controlFile: string;
  crashText: string | undefined;
  crashCode: number;
  tmux: boolean;
  now: number | undefined;
}

const MODES: readonly Mode[] = ["normal", "no-daemon", "crash", "no-info", "no-tcp"];

function number(env: NodeJS.ProcessEnv, name: string, fallback: number): number {
  const raw = env[name];
  if (raw === undefined || raw === "") return fallback;
  const value = Number(raw);
  if (!Number.isFinite(value) || value < 0) throw new Error(`${name} must be a non-negative number, not "${raw}"`);
  return value;
}

export function readSettings(env: NodeJS.ProcessEnv = process.env): Settings {
  const mode = (env.VOSTREL_STANDIN_MODE || "normal") as Mode;
  if (!MODES.includes(mode)) throw new Error(`VOSTREL_STANDIN_MODE must be one of ${MODES.join(", ")}, not "${mode}"`);
  // The engine keeps its files in ~/.vostrel of the user's home; the desktop looks nowhere else.
  const home = join(env.HOME || homedir(), ".vostrel");
  const infoForm = env.VOSTREL_STANDIN_INFO_FORM === "array" ? "array" : "object";
  return {
    version: env.VOSTREL_STANDIN_VERSION || "0.9.0",
    mode,
    scenario: env.VOSTREL_STANDIN_SCENARIO || "default",
    idleMs: number(env, "VOSTREL_STANDIN_IDLE_MS", 30_000),
    startDelayMs: number(env, "VOSTREL_STANDIN_START_DELAY_MS", 0),
    infoForm,
    home,
    controlFile: env.VOSTREL_STANDIN_CONTROL_FILE || join(home, "standin-control.json"),
    crashText: env.VOSTREL_STANDIN_CRASH_TEXT,
    crashCode: number(env, "VOSTREL_STANDIN_CRASH_CODE", 1),
    tmux: env.VOSTREL_STANDIN_TMUX !== "0",
    now: env.VOSTREL_STANDIN_NOW ? number(env, "VOSTREL_STANDIN_NOW", 0) : undefined,
  };
}

export const daemonJsonPath = (s: Settings) => join(s.home, "daemon.json");
export const daemonLogPath = (s: Settings) => join(s.home, "app-daemon.log");
