import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { driverBinary } from "./paths.ts";

export type Envelope = { ok: unknown } | { err: string };
export type PushedLine = { channel: number; event: unknown } | { event: string; payload: unknown };

/** The command driver: the real C++ command table, one JSON call per line. */
export class Driver {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, (envelope: Envelope) => void>();
  private nextCall = 1;
  private exited: Promise<number | null>;
  stderr = "";
  onPush: (line: PushedLine) => void = () => {};

  constructor(env: NodeJS.ProcessEnv) {
    this.child = spawn(driverBinary, [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.on("data", (chunk: Buffer) => {
      this.stderr += chunk.toString();
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.exited.then(() => {
      for (const answer of this.pending.values()) answer({ err: "the command driver exited" });
      this.pending.clear();
    });
    const lines = createInterface({ input: this.child.stdout });
    lines.on("line", (text) => this.receive(text));
  }

  private receive(text: string): void {
    let line: Record<string, unknown>;
    try {
      line = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof line.call === "number") {
      const answer = this.pending.get(line.call);
      this.pending.delete(line.call);
      answer?.("err" in line ? { err: String(line.err) } : { ok: line.ok ?? null });
      return;
    }
    this.onPush(line as PushedLine);
  }

  call(cmd: string, args: unknown = {}): Promise<Envelope> {
    const call = this.nextCall++;
    return new Promise((resolve) => {
      this.pending.set(call, resolve);
      this.child.stdin.write(`${JSON.stringify({ call, cmd, args })}\n`);
    });
  }

  async close(): Promise<void> {
    if (this.child.exitCode === null) {
      await this.call("__exit").catch(() => undefined);
      this.child.stdin.end();
    }
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5_000);
    await this.exited;
    clearTimeout(timer);
  }
}
