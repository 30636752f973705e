import type { IncomingMessage, ServerResponse } from "node:http";
import type { Socket } from "node:net";
import type { Json } from "./json.js";
import type { Fault } from "./faults.js";
import { HttpError, Reply } from "./router.js";

const REASONS: Record<number, string> = {
  200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
  404: "Not Found", 405: "Method Not Allowed", 409: "Conflict", 412: "Precondition Failed", 422: "Unprocessable Entity",
  500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable",
};

export const reasonOf = (status: number) => REASONS[status] ?? "Status";

export function readBody(request: IncomingMessage, limit = 16 * 1024 * 1024): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, "too_large", "the request body is too large"));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

export function parseJsonBody(bytes: Buffer): Json | undefined {
  if (bytes.length === 0) return undefined;
  try {
    return JSON.parse(bytes.toString("utf8")) as Json;
  } catch {
    throw new HttpError(400, "bad_request", "the request body is not JSON");
  }
}

export function replyOf(error: unknown): Reply {
  if (error instanceof HttpError) return new Reply(error.status, error.body);
  const message = error instanceof Error ? error.message : String(error);
  return new Reply(500, { error: { code: "internal", message } });
}

export function bodyBytes(reply: Reply, fault?: Fault): Buffer {
  if (fault?.body_text !== undefined) return Buffer.from(fault.body_text, "utf8");
  return reply.body === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(reply.body), "utf8");
}

export function send(response: ServerResponse, status: number, body: Buffer, headers: Record<string, string> = {}): void {
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": String(body.length), ...headers });
  response.end(body);
}

function head(status: number, headers: Record<string, string>): string {
  let text = `HTTP/1.1 ${status} ${reasonOf(status)}\r\n`;
  for (const [name, value] of Object.entries(headers)) text += `${name}: ${value}\r\n`;
  return text + "\r\n";
}

// Body in chunks, optionally with chunk extensions and trailers, written by hand: Node's own writer offers neither.
export function chunkedBytes(body: Buffer, chunking: Exclude<Fault["chunked"], undefined | false>): Buffer {
  const options = chunking === true ? {} : chunking;
  const sizes = options.sizes ?? [Math.max(1, Math.ceil(body.length / 3)), Math.max(1, Math.ceil(body.length / 3))];
  const parts: Buffer[] = [];
  let offset = 0;
  let index = 0;
  const ext = () => (options.extensions ? `;standin=${index};quoted="a b"` : "");
  const push = (chunk: Buffer) => {
    parts.push(Buffer.from(`${chunk.length.toString(16)}${ext()}\r\n`), chunk, Buffer.from("\r\n"));
    index++;
  };
  for (const size of sizes) {
    if (offset >= body.length) break;
    push(body.subarray(offset, offset + size));
    offset += size;
  }
  if (offset < body.length) push(body.subarray(offset));
  let last = `0${ext()}\r\n`;
  for (const [name, value] of Object.entries(options.trailers ?? {})) last += `${name}: ${value}\r\n`;
  parts.push(Buffer.from(last + "\r\n"));
  return Buffer.concat(parts);
}

// Answers that break HTTP on purpose go straight to the socket and close it afterwards.
export function sendFaulty(socket: Socket, status: number, body: Buffer, fault: Fault): void {
  const headers: Record<string, string> = { "Content-Type": "application/json", Connection: "close", ...fault.headers };
  if (fault.raw !== undefined) {
    socket.end(Buffer.from(fault.raw, "utf8"));
    return;
  }
  if (fault.chunked) {
    const trailers = fault.chunked !== true && fault.chunked.trailers ? Object.keys(fault.chunked.trailers).join(", ") : undefined;
    if (trailers) headers.Trailer = trailers;
    socket.end(Buffer.concat([Buffer.from(head(status, { ...headers, "Transfer-Encoding": "chunked" })), chunkedBytes(body, fault.chunked)]));
    return;
  }
  if (fault.truncate !== undefined && fault.truncate !== false) {
    const keep = fault.truncate === true ? Math.floor(body.length / 2) : Math.min(fault.truncate, Math.max(0, body.length - 1));
    // Announce more than is sent; an empty body gets a length of 1 so the answer is still short.
    const announced = Math.max(body.length, keep + 1);
    socket.write(Buffer.concat([Buffer.from(head(status, { ...headers, "Content-Length": String(announced) })), body.subarray(0, keep)]));
    socket.end();
    return;
  }
  socket.end(Buffer.concat([Buffer.from(head(status, { ...headers, "Content-Length": String(body.length) })), body]));
}

export function needsRawSocket(fault: Fault | undefined): boolean {
  return !!fault && (fault.raw !== undefined || !!fault.chunked || (fault.truncate !== undefined && fault.truncate !== false));
}
