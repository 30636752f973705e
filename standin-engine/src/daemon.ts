import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { daemonJsonPath, type Settings } from "./settings.js";
import { daemonRecordText, removeIfOwned, writeFileAtomic } from "./info-file.js";
import { World, loadScenario } from "./world.js";
import { Jobs } from "./jobs.js";
import { Terminals, tmuxAvailable } from "./terminals.js";
import { openAgentPanesOrSay } from "./agent-panes.js";
import { Faults, type Fault } from "./faults.js";
import { RequestLog } from "./request-log.js";
import { Idle } from "./idle.js";
import { EventStreams } from "./event-stream.js";
import { bodyBytes, needsRawSocket, parseJsonBody, readBody, replyOf, send, sendFaulty } from "./http-front.js";
import { HttpError, Reply, type Router } from "./router.js";
import { buildRouter, fixtureReply, type Engine } from "./routes/index.js";
import { startControl } from "./control-server.js";

export interface DaemonOptions {
  idleExit: boolean;
  writeInfo: boolean;
}

const listen = (server: Server) =>
  new Promise<number>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve((server.address() as AddressInfo).port));
  });

export class Daemon {
  token = randomBytes(32).toString("hex");
  port = 0;
  controlPort = 0;
  readonly world: World;
  readonly jobs: Jobs;
  readonly terminals: Terminals;
  readonly faults = new Faults();
  readonly log = new RequestLog(() => this.token);
  readonly idle: Idle;
  readonly streams: EventStreams;
  private router: Router;
  private server: Server;
  private control: Server | undefined;
  private hung = new Set<Socket>();
  private infoTimer: NodeJS.Timeout | undefined;
  private stopping = false;

  constructor(
    readonly settings: Settings,
    private options: DaemonOptions,
  ) {
    const start = Date.now();
    const base = settings.now;
    const clock = base === undefined ? () => Date.now() / 1000 : () => base + (Date.now() - start) / 1000;
    this.world = new World(loadScenario(settings.scenario), clock, readLastEventId(settings));
    this.jobs = new Jobs(this.world);
    const tmuxHere = tmuxAvailable();
    const tmux = settings.tmux && tmuxHere;
    this.terminals = new Terminals(tmux, tmuxHere);
    if (tmux) openAgentPanesOrSay(this.world, this.terminals);
    const engine: Engine = { world: this.world, jobs: this.jobs, terminals: this.terminals, settings, tmux };
    this.router = buildRouter(engine);
    this.idle = new Idle(options.idleExit ? settings.idleMs : undefined, () => void this.stop("idle"));
    this.streams = new EventStreams(this.world, () => this.token, this.idle, this.log);
    this.server = createServer((request, response) => void this.serve(request, response));
    this.server.on("upgrade", (request: IncomingMessage, socket: Socket, head: Buffer) => this.streams.handleUpgrade(request, socket, head));
  }

  async start(): Promise<void> {
    this.port = await listen(this.server);
    this.control = await startControl(this);
    this.controlPort = (this.control.address() as AddressInfo).port;
    writeFileAtomic(this.settings.controlFile, JSON.stringify({ port: this.controlPort, daemon_port: this.port, pid: process.pid }) + "\n");
    if (!this.options.writeInfo) return;
    if (this.settings.startDelayMs === 0) {
      this.writeInfo();
      return;
    }
    this.infoTimer = setTimeout(() => {
      this.infoTimer = undefined;
      this.writeInfo();
    }, this.settings.startDelayMs);
  }

  writeInfo(): void {
    const record = { port: this.port, token: this.token, pid: process.pid, version: this.settings.version };
    writeFileAtomic(daemonJsonPath(this.settings), daemonRecordText(record, this.settings.infoForm));
  }

  // Ends a delayed start at once; answers whether daemon.json was still to be written.
  announce(): boolean {
    if (!this.infoTimer) return false;
    clearTimeout(this.infoTimer);
    this.infoTimer = undefined;
    this.writeInfo();
    return true;
  }

  rotateToken(): void {
    this.token = randomBytes(32).toString("hex");
    if (this.options.writeInfo && !this.infoTimer) this.writeInfo();
  }

  releaseHung(): number {
    const count = this.hung.size;
    for (const socket of this.hung) socket.destroy();
    this.hung.clear();
    return count;
  }

  async stop(why: string): Promise<void> {
    if (this.stopping) return;
    this.stopping = true;
    this.idle.stop();
    clearTimeout(this.infoTimer);
    removeIfOwned(daemonJsonPath(this.settings));
    removeIfOwned(this.settings.controlFile);
    saveLastEventId(this.settings, this.world.lastEventId);
    this.jobs.stopAll();
    this.terminals.closeAll();
    this.streams.stop();
    this.releaseHung();
    this.server.closeAllConnections();
    this.control?.closeAllConnections();
    await Promise.all([new Promise((r) => this.server.close(r)), new Promise((r) => (this.control ? this.control.close(r) : r(null)))]);
    process.stdout.write(`vostrel daemon stopped (${why})\n`);
    process.exit(0);
  }

  private authorized(request: IncomingMessage): boolean {
    return request.headers.authorization === `Bearer ${this.token}`;
  }

  private async serve(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const release = this.idle.hold();
    response.on("close", release);
    const url = new URL(request.url ?? "/", "http://localhost");
    const method = (request.method ?? "GET").toUpperCase();
    const authorized = this.authorized(request);
    let bytes: Buffer;
    try {
      bytes = await readBody(request);
    } catch {
      release();
      return;
    }
    const entry = this.log.add({
      method,
      path: url.pathname + url.search,
      headers: this.log.headersOf(request.headers),
      body: loggedBody(bytes),
      authorized,
      status: null,
    });

    const fault = authorized ? this.faults.take(method, url.pathname) : undefined;
    if (fault?.delay_ms) await new Promise((r) => setTimeout(r, fault.delay_ms));
    if (fault?.hang) {
      this.hung.add(request.socket);
      request.socket.once("close", () => this.hung.delete(request.socket));
      return;
    }
    if (fault?.drop) {
      request.socket.destroy();
      return;
    }

    const final = authorized ? this.answer(method, url, bytes, fault) : replyOf(new HttpError(401, "unauthorized", "missing or wrong bearer token"));
    entry.status = final.status;
    const body = bodyBytes(final, fault);
    if (needsRawSocket(fault)) sendFaulty(request.socket, final.status, body, fault as Fault);
    else send(response, final.status, body, fault?.headers);
  }

  private answer(method: string, url: URL, bytes: Buffer, fault: Fault | undefined): Reply {
    if (fault && (fault.status !== undefined || fault.body !== undefined || fault.body_text !== undefined)) {
      return new Reply(fault.status ?? 200, fault.body);
    }
    try {
      const request = { method, path: url.pathname, query: url.searchParams, body: parseJsonBody(bytes) };
      return fixtureReply(this.world, request) ?? this.router.handle(request);
    } catch (error) {
      return replyOf(error);
    }
  }
}

const statePath = (settings: Settings) => join(settings.home, "standin-state.json");

function readLastEventId(settings: Settings): number {
  try {
    const value = (JSON.parse(readFileSync(statePath(settings), "utf8")) as { last_event_id?: unknown }).last_event_id;
    return typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : 0;
  } catch {
    return 0;
  }
}

function saveLastEventId(settings: Settings, id: number): void {
  try {
    writeFileAtomic(statePath(settings), JSON.stringify({ last_event_id: id }) + "\n");
  } catch {
    // losing the counter only makes the next daemon's ids start low again
  }
}

function loggedBody(bytes: Buffer) {
  if (bytes.length === 0) return undefined;
  const text = bytes.toString("utf8");
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
