import { mkdirSync, readFileSync, renameSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { randomBytes } from "node:crypto";

export interface DaemonRecord {
  port?: number | null;
  socket?: string | null;
  token: string;
  pid: number;
  version: string;
}

// Readers must never see a half-written file, so write a private temp file and rename it over.
export function writeFileAtomic(path: string, text: string): void {
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  const temp = `${path}.${process.pid}.${randomBytes(4).toString("hex")}.tmp`;
  try {
    writeFileSync(temp, text, { mode: 0o600, flag: "wx" });
    renameSync(temp, path);
  } catch (error) {
    try {
      unlinkSync(temp);
    } catch {
      // the temp file was never created
    }
    throw error;
  }
}

export function daemonRecordText(record: DaemonRecord, form: "object" | "array"): string {
  if (form === "array") {
    return JSON.stringify([record.socket ?? null, record.port ?? null, record.token, record.version, record.pid]) + "\n";
  }
  const object: Record<string, unknown> = {};
  if (record.port !== undefined) object.port = record.port;
  if (record.socket !== undefined) object.socket = record.socket;
  object.token = record.token;
  object.pid = record.pid;
  object.version = record.version;
  return JSON.stringify(object, null, 2) + "\n";
}

function namedPid(text: string): number | undefined {
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value)) return typeof value[4] === "number" ? value[4] : undefined;
    if (value && typeof value === "object" && typeof (value as { pid?: unknown }).pid === "number") {
      return (value as { pid: number }).pid;
    }
  } catch {
    // not ours to judge: an unreadable file names nobody
  }
  return undefined;
}

// Another daemon may have replaced the file since; only remove it while it still names this process.
export function removeIfOwned(path: string, pid: number = process.pid): boolean {
  let text: string;
  try {
    text = readFileSync(path, "utf8");
  } catch {
    return false;
  }
  if (namedPid(text) !== pid) return false;
  try {
    unlinkSync(path);
    return true;
  } catch {
    return false;
  }
}
