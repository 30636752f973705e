import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { isObject, type JsonObject } from "./json.js";
import type { PaneWindow, Terminals } from "./terminals.js";
import type { World } from "./world.js";

const here = dirname(fileURLToPath(import.meta.url));
// Compiled code sits in dist/ (or build/src/ for tests); the pane script stays at the package's top.
export const PANE_SCRIPT = [resolve(here, "..", "demo", "agent-pane"), resolve(here, "..", "..", "demo", "agent-pane")].find((p) => existsSync(p)) ?? resolve(here, "..", "demo", "agent-pane");

const OVER = new Set(["paused", "done", "failed", "exited"]);
const PROVIDER_NAMES: Record<string, string> = {
  claude: "Claude Code",
  codex: "Codex",
  antigravity: "Antigravity",
  opencode: "OpenCode",
  native: "Local model",
  shell: "Shell",
  subagent: "Subagent",
};

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

// A tmux session name: tmux turns ":" and "." into "_", and a target with either would split.
export const sessionNameOf = (workspaceId: string) => workspaceId.replace(/[^A-Za-z0-9_-]+/g, "-");

/** Agents that run now: not over, not known gone, not held by another identity, with no window named yet. */
function needsPane(world: World, agent: JsonObject): boolean {
  const id = text(agent.id);
  if (!id || "window" in agent || text(agent.locked)) return false;
  return world.alive[id] !== false && !OVER.has(String(agent.status ?? ""));
}

// Gives each running agent of the world a real window on the private tmux server: one tmux session per
// workspace, one window per agent named by its id, the record naming it as `window` ("session:agent")
// with the server as `tmux_server`. The window runs a transcript of the agent's task and answers typing.
export function openAgentPanes(world: World, terminals: Terminals, watchPid = process.pid): string[] {
  if (!terminals.server) return [];
  const windows: PaneWindow[] = [];
  const named: { agent: JsonObject; target: string }[] = [];
  for (const workspace of world.workspaces) {
    const workspaceId = text(workspace.id);
    if (!workspaceId || !Array.isArray(workspace.agents)) continue;
    const session = sessionNameOf(workspaceId);
    for (const agent of workspace.agents.filter(isObject)) {
      if (!needsPane(world, agent)) continue;
      const id = agent.id as string;
      const root = world.session(world.rootOf(id));
      const provider = String(agent.provider ?? "");
      const place = text(workspace.path) ?? "";
      windows.push({
        session,
        window: id,
        cwd: place,
        env: {
          VOSTREL_DEMO_AGENT: id,
          VOSTREL_DEMO_PROVIDER: PROVIDER_NAMES[provider] ?? (provider || "Agent"),
          VOSTREL_DEMO_ROLE: text(agent.mode) ?? "worker",
          VOSTREL_DEMO_TASK: text(root?.goal) ?? text(root?.name) ?? `Work in ${workspaceId}`,
          VOSTREL_DEMO_PLACE: place,
          VOSTREL_DEMO_WATCH: String(watchPid),
        },
        command: ["bash", PANE_SCRIPT],
      });
      named.push({ agent, target: `${session}:${id}` });
    }
  }
  terminals.openWindows(windows);
  for (const { agent, target } of named) {
    agent.window = target;
    agent.tmux_server = terminals.server;
  }
  return named.map((n) => n.target);
}

/** As `openAgentPanes`, for the world as it serves: a tmux refusal is said, and its agents name no window. */
export function openAgentPanesOrSay(world: World, terminals: Terminals): void {
  try {
    openAgentPanes(world, terminals);
  } catch (error) {
    process.stderr.write(`vostrel: ${error instanceof Error ? error.message : String(error)}\n`);
  }
}
