import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { homedir } from "node:os";
import type { JsonObject } from "./json.js";

export interface Terminal {
  id: string;
  target: string;
  kind: "shell" | "login";
  provider?: string;
  inputs: string[];
  /** A real pane on the private server (else a record only). */
  live: boolean;
}

/** A window to open: `command` runs directly (no shell), with `env` added to its environment. */
export interface PaneWindow {
  session: string;
  window: string;
  cwd: string;
  env: Record<string, string>;
  command: string[];
}

// tmux reads an argument that ends with ";" as the end of a command, so no value may end with one.
const tmuxValue = (value: string) => value.replace(/;+$/, "");

export function tmuxAvailable(): boolean {
  return spawnSync("tmux", ["-V"], { stdio: "ignore" }).status === 0;
}

function tmuxEnv(): NodeJS.ProcessEnv {
  const env = { ...process.env };
  delete env.TMUX;
  return env;
}

// Terminals live in tmux sessions on a private server, so the desktop's terminal views can attach to them.
// Sign-in panes are real whenever tmux exists: the page reads them, and without a server of our own in the
// answer it would look for the pane on the user's default tmux server. Shells are real only when asked for.
export class Terminals {
  private terminals = new Map<string, Terminal>();
  private counter = 0;
  private started = false;
  readonly server: string | undefined;

  constructor(
    private readonly shellsInTmux: boolean,
    tmuxHere = shellsInTmux,
  ) {
    this.server = tmuxHere ? `vostrel-standin-${process.pid}` : undefined;
    // A server by this name outlived an earlier process with this pid: its sessions would clash with ours.
    if (this.server) spawnSync("tmux", ["-L", this.server, "kill-server"], { env: tmuxEnv(), stdio: "ignore" });
  }

  open(kind: Terminal["kind"], cwd: string, command: string | undefined, provider?: string): Terminal {
    const id = `term-${++this.counter}`;
    const name = `standin-${kind}-${this.counter}`;
    const live = this.server !== undefined && (kind === "login" || this.shellsInTmux);
    const terminal: Terminal = { id, target: `${name}:0.0`, kind, provider, inputs: [], live };
    if (live && this.server) {
      const dir = existsSync(cwd) ? cwd : homedir();
      const args = ["-L", this.server, "new-session", "-d", "-s", name, "-x", "200", "-y", "50", "-c", dir];
      if (command) args.push(command);
      const run = spawnSync("tmux", args, { env: tmuxEnv(), stdio: "ignore" });
      if (run.status !== 0) throw new Error(`tmux couldn't start a ${kind} terminal`);
      this.started = true;
    }
    this.terminals.set(id, terminal);
    return terminal;
  }

  // Opens windows on the private server in one tmux call (one process however many there are); each
  // session's first window creates the session. Throws when tmux refuses any of them.
  openWindows(windows: readonly PaneWindow[]): void {
    if (!this.server || windows.length === 0) return;
    const args = ["-L", this.server];
    const made = new Set<string>();
    for (const w of windows) {
      if (args.length > 2) args.push(";");
      const dir = existsSync(w.cwd) ? w.cwd : homedir();
      const env = Object.entries(w.env).flatMap(([key, value]) => ["-e", `${key}=${tmuxValue(value)}`]);
      if (made.has(w.session)) args.push("new-window", "-d", "-t", `=${w.session}:`, "-n", w.window, "-c", dir, ...env, ...w.command);
      else args.push("new-session", "-d", "-s", w.session, "-n", w.window, "-x", "200", "-y", "50", "-c", dir, ...env, ...w.command);
      made.add(w.session);
    }
    const run = spawnSync("tmux", args, { env: tmuxEnv(), stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
    if (run.status !== 0) throw new Error(`tmux couldn't open the windows: ${run.stderr.trim()}`);
    this.started = true;
  }

  get(id: string): Terminal | undefined {
    return this.terminals.get(id);
  }

  answer(terminal: Terminal, shell?: string): JsonObject {
    const out: JsonObject = { terminal: terminal.id, target: terminal.target };
    if (terminal.live && this.server) out.server = this.server;
    if (shell !== undefined) out.shell = shell;
    return out;
  }

  input(terminal: Terminal, text: string, submit: boolean): void {
    terminal.inputs.push(text);
    if (!terminal.live || !this.server) return;
    spawnSync("tmux", ["-L", this.server, "send-keys", "-t", terminal.target, "-l", text], { env: tmuxEnv(), stdio: "ignore" });
    if (submit) spawnSync("tmux", ["-L", this.server, "send-keys", "-t", terminal.target, "Enter"], { env: tmuxEnv(), stdio: "ignore" });
  }

  close(id: string): boolean {
    const terminal = this.terminals.get(id);
    if (!terminal) return false;
    this.terminals.delete(id);
    if (terminal.live && this.server) {
      spawnSync("tmux", ["-L", this.server, "kill-session", "-t", terminal.target.split(":")[0]], { env: tmuxEnv(), stdio: "ignore" });
    }
    return true;
  }

  closeAll(): void {
    if (this.server && this.started) {
      spawnSync("tmux", ["-L", this.server, "kill-server"], { env: tmuxEnv(), stdio: "ignore" });
    }
    this.terminals.clear();
  }
}
