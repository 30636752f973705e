import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket, type RawData } from "ws";
import type { World, StreamMessage, EventMessage } from "./world.js";
import type { Idle } from "./idle.js";
import type { RequestLog } from "./request-log.js";
import { reasonOf } from "./http-front.js";

export const TOKEN_REFUSED = 4401;

interface Refusal {
  status: number;
  times: number | undefined;
}

interface Stream {
  socket: WebSocket;
  repo: string | null;
}

// The /v1/events socket: the first text frame must be the token; then the world's messages flow.
export class EventStreams {
  private server = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  private streams = new Set<Stream>();
  private sockets = new Set<WebSocket>();
  private refusal: Refusal | null = null;

  constructor(
    private world: World,
    private token: () => string,
    private idle: Idle,
    private log: RequestLog,
  ) {
    world.subscribe((message) => {
      for (const stream of this.streams) if (this.wants(stream, message)) sendJson(stream.socket, message);
    });
  }

  get openCount(): number {
    return this.streams.size;
  }

  refuse(status: number | null, times?: number): void {
    this.refusal = status === null ? null : { status, times };
  }

  handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(request.url ?? "/", "http://localhost");
    const entry = this.log.add({ method: "WS", path: url.pathname + url.search, headers: this.log.headersOf(request.headers), event: "handshake" });
    const refusal = this.takeRefusal();
    const status = refusal ?? (url.pathname === "/v1/events" ? null : 404);
    if (status !== null) {
      entry.status = status;
      socket.end(`HTTP/1.1 ${status} ${reasonOf(status)}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    entry.status = 101;
    this.server.handleUpgrade(request, socket, head, (ws) => this.accept(ws, url));
  }

  push(data: string | Buffer): number {
    for (const stream of this.streams) stream.socket.send(data, { binary: typeof data !== "string" });
    return this.streams.size;
  }

  close(code: number | undefined, reason: string | undefined, drop: boolean): number {
    const count = this.sockets.size;
    for (const socket of this.sockets) {
      if (drop) socket.terminate();
      else socket.close(code, reason);
    }
    return count;
  }

  stop(): void {
    for (const socket of this.sockets) socket.terminate();
    this.server.close();
  }

  private takeRefusal(): number | null {
    const refusal = this.refusal;
    if (!refusal) return null;
    if (refusal.times !== undefined && --refusal.times <= 0) this.refusal = null;
    return refusal.status;
  }

  private accept(socket: WebSocket, url: URL): void {
    const release = this.idle.hold();
    const path = url.pathname + url.search;
    this.sockets.add(socket);
    let stream: Stream | null = null;
    socket.on("message", (data: RawData, isBinary: boolean) => {
      const text = isBinary ? null : rawText(data);
      if (!stream) {
        if (text === null || text !== this.token()) {
          this.log.add({ method: "WS", path, event: "token refused" });
          socket.close(TOKEN_REFUSED, "token refused");
          return;
        }
        this.log.add({ method: "WS", path, event: "authorised" });
        stream = { socket, repo: url.searchParams.get("repo") || null };
        this.streams.add(stream);
        this.greet(stream, Number(url.searchParams.get("since") ?? 0));
        return;
      }
      this.log.add({ method: "WS", path, event: isBinary ? "binary" : "text", body: text ?? rawBytes(data).toString("base64") });
    });
    socket.on("close", () => {
      if (stream) this.streams.delete(stream);
      this.sockets.delete(socket);
      release();
    });
    socket.on("error", () => socket.terminate());
  }

  private greet(stream: Stream, since: number): void {
    sendJson(stream.socket, this.world.livenessMessage());
    if (this.world.orgStatus) sendJson(stream.socket, { type: "status", ...this.world.orgStatus });
    const missed = this.world.eventsSince(Number.isFinite(since) && since > 0 ? Math.floor(since) : 0);
    if (missed === null) {
      sendJson(stream.socket, { type: "resnapshot" });
      return;
    }
    for (const event of missed) if (this.wants(stream, event)) sendJson(stream.socket, event);
  }

  private wants(stream: Stream, message: StreamMessage): boolean {
    if (!stream.repo || message.type !== "event") return true;
    return this.world.inRepo(stream.repo, (message as EventMessage).workspace_id);
  }
}

function rawBytes(data: RawData): Buffer {
  if (Buffer.isBuffer(data)) return data;
  if (Array.isArray(data)) return Buffer.concat(data);
  return Buffer.from(data);
}

function rawText(data: RawData): string {
  return rawBytes(data).toString("utf8");
}

function sendJson(socket: WebSocket, message: StreamMessage): void {
  if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
}
