import { spawn, type ChildProcess } from "node:child_process";
import { test as nodeTest, type TestContext } from "node:test";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { connect } from "node:net";
import { once } from "node:events";
import { request as httpRequest } from "node:http";
import WebSocket from "ws";
import { ControlClient } from "../src/control-client.js";

export const BIN = resolve(process.cwd(), "bin", "vostrel");

// Each test has its own bound, so a hung one fails. Node's --test-timeout would bound every file as a
// whole too, and a file of a dozen daemon starts outlasts one test's bound on a busy machine.
const TEST_TIMEOUT_MS = 120_000;
export function test(name: string, run: (t: TestContext) => void | Promise<void>): Promise<void> {
  return nodeTest(name, { timeout: TEST_TIMEOUT_MS }, run);
}

export interface Run {
  code: number | null;
  stdout: string;
  stderr: string;
}

export function freshHome(): string {
  return mkdtempSync(join(tmpdir(), "standin-"));
}

export function engineEnv(home: string, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { PATH: process.env.PATH, HOME: home, VOSTREL_STANDIN_TMUX: "0", ...extra };
  return env;
}

export async function runEngine(args: string[], env: NodeJS.ProcessEnv): Promise<Run> {
  const child = spawn(BIN, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d: Buffer) => (stdout += d.toString()));
  child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
  const [code] = (await once(child, "exit")) as [number | null];
  return { code, stdout, stderr };
}

// Asks `check` again (each ask is a round trip to the daemon) until it answers a value; fails after
// `boundMs`, so a regression fails the test instead of hanging it.
export async function eventually<T>(what: string, check: () => Promise<T | undefined>, boundMs = 15_000): Promise<T> {
  const deadline = Date.now() + boundMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${boundMs} ms waiting for ${what}`);
  }
}

export interface Standin {
  home: string;
  child: ChildProcess;
  port: number;
  token: string;
  control: ControlClient;
  exited: Promise<number | null>;
  stop(): Promise<void>;
}

// Starts `vostrel daemon --tcp` in a fresh home and waits for its "listening" line.
export async function startStandin(extra: Record<string, string> = {}, args = ["daemon", "--tcp"], home = freshHome()): Promise<Standin> {
  const child = spawn(BIN, args, { env: engineEnv(home, extra), stdio: ["ignore", "pipe", "pipe"] });
  const exited = once(child, "exit").then(([code]) => code as number | null);
  let stderr = "";
  child.stderr!.on("data", (d: Buffer) => (stderr += d.toString()));
  await new Promise<void>((resolveListening, reject) => {
    let out = "";
    child.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      if (out.includes("listening on")) resolveListening();
    });
    void exited.then((code) => reject(new Error(`stand-in exited with ${code}: ${stderr}`)));
  });
  const control = await ControlClient.fromHome(home);
  let port = 0;
  let token = "";
  if (extra.VOSTREL_STANDIN_MODE !== "no-info" && !extra.VOSTREL_STANDIN_START_DELAY_MS) {
    const record = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")) as { port: number; token: string };
    port = record.port;
    token = record.token;
  } else {
    port = (await control.info()).port;
  }
  return {
    home,
    child,
    port,
    token,
    control,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

export interface HttpAnswer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  json: any;
}

export function http(port: number, method: string, path: string, options: { token?: string; body?: unknown } = {}): Promise<HttpAnswer> {
  return new Promise((resolveAnswer, reject) => {
    const body = options.body === undefined ? undefined : JSON.stringify(options.body);
    const headers: Record<string, string> = { Accept: "application/json" };
    if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      headers["Content-Length"] = String(Buffer.byteLength(body));
    }
    const req = httpRequest({ host: "127.0.0.1", port, method, path, headers, agent: false }, (res) => {
      let text = "";
      res.on("data", (d: Buffer) => (text += d.toString()));
      res.on("end", () => {
        let json: unknown;
        try {
          json = text ? JSON.parse(text) : undefined;
        } catch {
          json = undefined;
        }
        resolveAnswer({ status: res.statusCode ?? 0, headers: res.headers, text, json });
      });
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end(body);
  });
}

// One request written by hand; answers every byte the daemon sent until it closed the connection.
export async function rawExchange(port: number, requestText: string): Promise<Buffer> {
  const socket = connect(port, "127.0.0.1");
  await once(socket, "connect");
  const chunks: Buffer[] = [];
  socket.on("data", (d: Buffer) => chunks.push(d));
  socket.write(requestText);
  await once(socket, "close");
  return Buffer.concat(chunks);
}

export const getRequest = (path: string, token: string) =>
  `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\nAccept: application/json\r\n\r\n`;

// Collects event messages of one authorised stream.
export async function eventStream(standin: Standin) {
  const socket = new WebSocket(`ws://localhost:${standin.port}/v1/events`);
  const seen: any[] = [];
  const waiters: Array<() => void> = [];
  socket.on("message", (data: Buffer) => {
    const message = JSON.parse(data.toString());
    if (message.type === "event") seen.push(message);
    for (const wake of waiters.splice(0)) wake();
  });
  await once(socket, "open");
  socket.send(standin.token);
  return {
    socket,
    async until(predicate: (e: any) => boolean): Promise<any> {
      for (;;) {
        const found = seen.find(predicate);
        if (found) return found;
        await new Promise<void>((wake) => waiters.push(wake));
      }
    },
    seen,
  };
}
