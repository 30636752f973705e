import { isObject, type Json, type JsonObject } from "./json.js";
import { HttpError } from "./router.js";

export interface ChunkedFault {
  // Sizes of the chunks the body is cut into; the rest goes in one last chunk.
  sizes?: number[];
  extensions?: boolean;
  trailers?: Record<string, string>;
}

export interface Fault {
  method?: string;
  // Exact path without the query, or a prefix ending in "*".
  path: string;
  // How many requests it answers before it expires; absent means until reset.
  times?: number;
  status?: number;
  body?: Json;
  body_text?: string;
  headers?: Record<string, string>;
  delay_ms?: number;
  hang?: boolean;
  drop?: boolean;
  // Announce the whole body but send only this many bytes (half when true), then close.
  truncate?: number | boolean;
  chunked?: ChunkedFault | boolean;
  // Bytes written as they are, then the connection closes.
  raw?: string;
}

export interface ActiveFault extends Fault {
  id: number;
  used: number;
}

const KNOWN_KEYS = new Set(["method", "path", "times", "status", "body", "body_text", "headers", "delay_ms", "hang", "drop", "truncate", "chunked", "raw"]);

export function parseFault(value: Json | undefined): Fault {
  if (!isObject(value)) throw new HttpError(400, "bad_request", "a fault is a JSON object");
  for (const key of Object.keys(value)) {
    if (!KNOWN_KEYS.has(key)) throw new HttpError(400, "bad_request", `unknown fault field "${key}"`);
  }
  if (typeof value.path !== "string" || !value.path.startsWith("/")) {
    throw new HttpError(400, "bad_request", "a fault needs a `path` beginning with /");
  }
  if (value.status !== undefined && (typeof value.status !== "number" || value.status < 100 || value.status > 999)) {
    throw new HttpError(400, "bad_request", "`status` must be an HTTP status");
  }
  return value as unknown as Fault;
}

function matches(fault: Fault, method: string, path: string): boolean {
  if (fault.method && fault.method.toUpperCase() !== method) return false;
  return fault.path.endsWith("*") ? path.startsWith(fault.path.slice(0, -1)) : path === fault.path;
}

// Faults set through the control listener; the newest matching one answers.
export class Faults {
  private faults: ActiveFault[] = [];
  private counter = 0;

  add(fault: Fault): number {
    const id = ++this.counter;
    this.faults.push({ ...fault, id, used: 0 });
    return id;
  }

  take(method: string, path: string): Fault | undefined {
    for (let i = this.faults.length - 1; i >= 0; i--) {
      const fault = this.faults[i];
      if (!matches(fault, method, path)) continue;
      fault.used++;
      if (fault.times !== undefined && fault.used >= fault.times) this.faults.splice(i, 1);
      return fault;
    }
    return undefined;
  }

  list(): JsonObject[] {
    return this.faults.map((f) => ({ ...(f as unknown as JsonObject) }));
  }

  clear(): void {
    this.faults = [];
  }
}
