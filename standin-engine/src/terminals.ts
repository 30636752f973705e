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
