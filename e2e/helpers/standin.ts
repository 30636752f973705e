import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { standinBin, standinScenarios } from "./paths.ts";
import { ControlClient } from "../../standin-engine/dist/control-client.js";

export { ControlClient };

/** A private HOME with the stand-in engine first on PATH; the driver starts the daemon itself. */
export class EngineWorld {
  readonly home = mkdtempSync(join(tmpdir(), "vostrel-e2e-"));
  readonly scenario: string;

  readonly extraEnv: NodeJS.ProcessEnv;

  constructor(scenario = "default", extraEnv: NodeJS.ProcessEnv = {}) {
    this.scenario = scenario;
    this.extraEnv = extraEnv;
  }

  env(): NodeJS.ProcessEnv {
    return {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, ".local", "share"),
      PATH: `${standinBin}:${process.env.PATH ?? ""}`,
      VOSTREL_STANDIN_SCENARIO: this.scenario,
      VOSTREL_STANDIN_TMUX: "0",
      ...this.extraEnv,
    };
  }

  scenarioData(): Record<string, unknown> {
    return JSON.parse(readFileSync(join(standinScenarios, `${this.scenario}.json`), "utf8")) as Record<string, unknown>;
  }

  control(): Promise<ControlClient> {
    return ControlClient.fromHome(this.home, 20_000);
  }

  daemonRecord(): { token: string; pid: number; port?: number } {
    return JSON.parse(readFileSync(join(this.home, ".vostrel", "daemon.json"), "utf8")) as { token: string; pid: number; port?: number };
  }

  /** The engine's own answer, read past the app: what the daemon holds now. */
  async engineGet(path: string): Promise<any> {
    const { port, token } = this.daemonRecord();
    const answer = await fetch(`http://127.0.0.1:${port}${path}`, { headers: { Authorization: `Bearer ${token}` } });
    return answer.json();
  }

  stopDaemon(): number | undefined {
    try {
      const { pid } = this.daemonRecord();
      process.kill(pid, "SIGTERM");
      return pid;
    } catch {
      return undefined; // Already gone.
    }
  }

  /** Stops the daemon and waits for it to end: it tidies its files in HOME on the way out. */
  async dispose(): Promise<void> {
    const pid = this.stopDaemon();
    for (let tries = 0; pid !== undefined && tries < 200 && isAlive(pid); tries++) {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}

function isAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
