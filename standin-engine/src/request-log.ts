import type { Json } from "./json.js";

export interface LogEntry {
  seq: number;
  time: number;
  method: string;
  path: string;
  headers?: Record<string, string>;
  body?: Json;
  authorized?: boolean;
  status?: number | null;
  event?: string;
}

const HIDDEN_HEADERS = new Set(["authorization", "cookie", "proxy-authorization"]);
export const REDACTED = "<redacted-token>";

// What tests may read of the traffic: never the token, wherever it turns up.
export class RequestLog {
  private entries: LogEntry[] = [];
  private counter = 0;

  constructor(private token: () => string) {}

  add(entry: Omit<LogEntry, "seq" | "time">): LogEntry {
    const full: LogEntry = { ...this.redact(entry), seq: ++this.counter, time: Date.now() };
    this.entries.push(full);
    if (this.entries.length > 10_000) this.entries.shift();
    return full;
  }

  since(seq: number): LogEntry[] {
    return this.entries.filter((e) => e.seq > seq);
  }

  clear(): void {
    this.entries = [];
  }

  headersOf(raw: Record<string, string | string[] | undefined>): Record<string, string> {
    const out: Record<string, string> = {};
    for (const [name, value] of Object.entries(raw)) {
      if (HIDDEN_HEADERS.has(name) || value === undefined) continue;
      out[name] = Array.isArray(value) ? value.join(", ") : value;
    }
    return out;
  }

  private redact<T extends object>(entry: T): T {
    const token = this.token();
    if (!token) return entry;
    const text = JSON.stringify(entry);
    return text.includes(token) ? (JSON.parse(text.split(token).join(REDACTED)) as T) : entry;
  }
}

