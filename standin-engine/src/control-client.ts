import { readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import type { Json, JsonObject } from "./json.js";
import type { Fault } from "./faults.js";
import type { LogEntry } from "./request-log.js";

export type { Fault, ChunkedFault } from "./faults.js";
export type { LogEntry } from "./request-log.js";
export type { Json, JsonObject } from "./json.js";

export interface StandinInfo {
  pid: number;
  port: number;
  control_port: number;
  version: string;
  scenario: string;
  mode: string;
  streams: number;
  last_event_id: number;
  tmux_server: string | null;
}

export interface DaemonRecordFile {
  port?: number | null;
  socket?: string | null;
  token: string;
  pid: number;
  version?: string;
}

export class ControlError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {
    super(`stand-in control answered ${status}: ${JSON.stringify(body)}`);
  }
}

export const engineHome = (home: string = process.env.HOME || homedir()) => join(home, ".vostrel");
export const controlFilePath = (home?: string) => join(engineHome(home), "standin-control.json");
export const daemonJsonFile = (home?: string) => join(engineHome(home), "daemon.json");

export function readDaemonJson(home?: string): DaemonRecordFile {
  return JSON.parse(readFileSync(daemonJsonFile(home), "utf8")) as DaemonRecordFile;
}

// Client of the stand-in engine's control listener, for tests, benchmarks and scripts.
export class ControlClient {
  constructor(readonly port: number) {}

  // Reads the port from standin-control.json, waiting for the daemon to write it.
  static async fromHome(home?: string, timeoutMs = 10_000): Promise<ControlClient> {
    const path = controlFilePath(home);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const { port } = JSON.parse(readFileSync(path, "utf8")) as { port: number };
        return new ControlClient(port);
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`no stand-in control file at ${path}: ${String(error)}`);
        await sleep(20);
      }
    }
  }

  async call<T = Json>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    const value: unknown = text ? JSON.parse(text) : undefined;
    if (!response.ok) throw new ControlError(response.status, value);
    return value as T;
  }

  info(): Promise<StandinInfo> {
    return this.call("GET", "/info");
  }

  async fault(fault: Fault): Promise<number> {
    const { ids } = await this.call<{ ids: number[] }>("POST", "/faults", fault);
    return ids[0];
  }

  faults(): Promise<JsonObject[]> {
    return this.call("GET", "/faults");
  }

  // Clears faults and stream refusals and lets go of hung requests.
  reset(): Promise<{ released: number }> {
    return this.call("POST", "/reset");
  }

  async log(since = 0): Promise<LogEntry[]> {
    const { requests } = await this.call<{ requests: LogEntry[] }>("GET", `/log?since=${since}`);
    return requests;
  }

  async clearLog(): Promise<void> {
    await this.call("DELETE", "/log");
  }

  async rotateToken(): Promise<void> {
    await this.call("POST", "/token/rotate");
  }

  // Writes daemon.json now when the start was delayed (VOSTREL_STANDIN_START_DELAY_MS).
  async announce(): Promise<boolean> {
    return (await this.call<{ written: boolean }>("POST", "/announce")).written;
  }

  async openStreams(): Promise<number> {
    return (await this.call<{ open: number }>("GET", "/streams")).open;
  }

  async pushMessage(message: unknown): Promise<number> {
    return (await this.call<{ sent: number }>("POST", "/streams/push", { message })).sent;
  }

  async pushText(text: string): Promise<number> {
    return (await this.call<{ sent: number }>("POST", "/streams/push", { text })).sent;
  }

  async pushBinary(bytes: Uint8Array): Promise<number> {
    return (await this.call<{ sent: number }>("POST", "/streams/push", { binary: Buffer.from(bytes).toString("base64") })).sent;
  }

  async closeStreams(options: { code?: number; reason?: string; drop?: boolean } = {}): Promise<number> {
    return (await this.call<{ closed: number }>("POST", "/streams/close", options)).closed;
  }

  async refuseStreams(status: number, times?: number): Promise<void> {
    await this.call("POST", "/streams/refuse", { status, times });
  }

  // Answers the id of the (last) event emitted.
  async event(kind: string, payload: JsonObject = {}, about: { agent_id?: string; workspace_id?: string; count?: number } = {}): Promise<number> {
    return (await this.call<{ id: number }>("POST", "/events", { kind, payload, ...about })).id;
  }

  async patchWorld(fields: JsonObject): Promise<void> {
    await this.call("PATCH", "/world", fields);
  }

  async addInboxItem(item: JsonObject): Promise<number> {
    return (await this.call<{ id: number }>("POST", "/world/inbox", item)).id;
  }

  async setAgentStatus(agentId: string, status: string): Promise<number> {
    return (await this.call<{ id: number }>("POST", "/world/agent-status", { agent_id: agentId, status })).id;
  }

  async liveness(agents: Record<string, boolean>, gone?: string[]): Promise<void> {
    await this.call("POST", "/world/liveness", { agents, gone });
  }

  jobs(): Promise<JsonObject[]> {
    return this.call("GET", "/jobs");
  }

  async jobProgress(job: string, payload: JsonObject): Promise<void> {
    await this.call("POST", `/jobs/${encodeURIComponent(job)}/progress`, payload);
  }

  async finishJob(job: string, outcome: { ok: boolean; result?: Json; error?: JsonObject }): Promise<void> {
    await this.call("POST", `/jobs/${encodeURIComponent(job)}/finish`, outcome);
  }

  // Finishes the running job of `kind`, waiting within a bound for it: the engine's job list can trail the
  // events a client already showed.
  async finishRunning(kind: string, outcome: { ok: boolean; result?: Json; error?: JsonObject }, boundMs = 10_000): Promise<void> {
    const deadline = Date.now() + boundMs;
    for (;;) {
      const jobs = await this.jobs();
      const running = jobs.find((job) => job.kind === kind && job.state === "running");
      if (running) return this.finishJob(String(running.job), outcome);
      if (Date.now() > deadline) throw new Error(`no running ${kind} job within ${boundMs} ms; the engine lists ${JSON.stringify(jobs)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async exit(): Promise<void> {
    await this.call("POST", "/exit");
  }
}
