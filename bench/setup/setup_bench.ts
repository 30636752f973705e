// Engine setup figures, each against an anchor run alternately with it in the same sitting:
//
// 1. App start to the engine setup screen when no engine can start: the real page in Chromium over the
//    command driver, no `vostrel` on PATH, navigation to the screen's reason shown. Anchor: the same
//    harness to the first session shown with the engine already running (an ordinary start).
// 2. "Install" to the engine answering: setup_install_start, the install's exit 0 on its channel, then
//    daemon_connect answering, with the stand-in uv and engine (no network). Anchor: the same script run
//    by hand (`sh -c`), then `vostrel daemon --tcp --idle-exit` started by hand until a GET /v1/meta answers.
//
// RUNS sets the number of pairs (default 5). Needs build/vostrel-driver, web/dist and standin-engine/dist.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { AppUnderTest } from "../../e2e/helpers/app.ts";
import { Driver } from "../../e2e/helpers/driver.ts";
import { repoRoot } from "../../e2e/helpers/paths.ts";
import { EngineWorld } from "../../e2e/helpers/standin.ts";

const RUNS = Number(process.env.RUNS ?? 5);
// The install's own share of each road (to its exit code), apart from the engine's start.
const installParts: Record<"app" | "hand", number[]> = { app: [], hand: [] };
const SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin";
const stubs = join(repoRoot, "standin-engine", "stubs");
const REASON = '[data-testid="first-run-reason"], [data-testid="setup-reason"]';

// The install as the app runs it: the bridge's three prefix lines, then the script the app carries.
function installScript(): string {
  const source = readFileSync(join(repoRoot, "src", "setup", "install_script.cpp"), "utf8");
  const script = /R"SCRIPT\(([\s\S]*?)\)SCRIPT"/.exec(source)?.[1];
  if (!script) throw new Error("no install script in install_script.cpp");
  return `exec 2>&1\nPATH="$PATH:$HOME/.local/bin"; export PATH\nTERM=xterm-256color; export TERM\n${script}`;
}

// A HOME of its own with the stand-in uv first on PATH, and no engine yet.
function installWorld(): { home: string; env: NodeJS.ProcessEnv } {
  const home = mkdtempSync(join(tmpdir(), "vostrel-bench-setup-"));
  const bin = join(home, "stubs");
  mkdirSync(bin);
  writeFileSync(join(bin, "uv"), `#!/bin/sh\nexec '${join(stubs, "uv")}' "$@"\n`, { mode: 0o755 });
  return { home, env: { ...process.env, HOME: home, PATH: `${bin}:${SYSTEM_PATH}`, VOSTREL_STANDIN_TMUX: "0" } };
}

async function stopEngine(home: string, env: NodeJS.ProcessEnv): Promise<void> {
  const stop = spawn(join(home, ".local", "bin", "vostrel"), ["daemon", "stop"], { env, stdio: "ignore" });
  await once(stop, "exit");
  rmSync(home, { recursive: true, force: true });
}

async function installThroughTheApp(): Promise<number> {
  const { home, env } = installWorld();
  const driver = new Driver(env);
  try {
    await driver.call("about_read");
    const ended = new Promise<unknown>((resolve) => {
      driver.onPush = (line) => {
        const event = "channel" in line ? (line.event as { kind?: string; code?: number }) : undefined;
        if (event?.kind === "exit") resolve(event.code);
      };
    });
    const started = performance.now();
    const start = await driver.call("setup_install_start");
    if (!("ok" in start)) throw new Error(start.err);
    await driver.call("setup_install_attach", { channel: { __channel__: 1 } });
    const code = await ended;
    if (code !== 0) throw new Error(`the install ended with ${String(code)}`);
    installParts.app.push(performance.now() - started);
    const connected = await driver.call("daemon_connect");
    if (!("ok" in connected)) throw new Error(connected.err);
    return performance.now() - started;
  } finally {
    await driver.close();
    await stopEngine(home, env);
  }
}

async function installByHand(script: string): Promise<number> {
  const { home, env } = installWorld();
  try {
    const started = performance.now();
    const install = spawn("sh", ["-c", script], { env, cwd: home, stdio: ["pipe", "pipe", "ignore"] });
    install.stdout.resume();
    const [code] = (await once(install, "exit")) as [number];
    if (code !== 0) throw new Error(`the install ended with ${code}`);
    installParts.hand.push(performance.now() - started);
    const daemon = spawn(join(home, ".local", "bin", "vostrel"), ["daemon", "--tcp", "--idle-exit"], {
      env,
      cwd: home,
      stdio: ["ignore", "pipe", "ignore"],
    });
    daemon.unref();
    let out = "";
    await new Promise<void>((resolve) =>
      daemon.stdout.on("data", (chunk: Buffer) => {
        out += chunk.toString();
        if (out.includes("listening on")) resolve();
      }),
    );
    const { port, token } = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")) as { port: number; token: string };
    const meta = await fetch(`http://127.0.0.1:${port}/v1/meta`, { headers: { Authorization: `Bearer ${token}` } });
    if (!meta.ok) throw new Error(`meta answered ${meta.status}`);
    await meta.text();
    return performance.now() - started;
  } finally {
    await stopEngine(home, env);
  }
}

async function toTheSetupScreen(): Promise<number> {
  const app = new AppUnderTest(new EngineWorld("default", { PATH: SYSTEM_PATH }));
  try {
    await app.start();
    await app.page.locator(REASON).first().waitFor({ timeout: 60_000 });
    return await app.page.evaluate(() => performance.now());
  } finally {
    await app.stop();
  }
}

async function toTheFirstSession(): Promise<number> {
  const world = new EngineWorld();
  const app = new AppUnderTest(world);
  try {
    await app.driver.call("daemon_connect");
    await app.start();
    await app.page.locator('[data-testid^="session-"]').first().waitFor({ timeout: 60_000 });
    return await app.page.evaluate(() => performance.now());
  } finally {
    await app.stop();
  }
}

function summary(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `min ${Math.round(sorted[0])} / median ${Math.round(median)} / max ${Math.round(sorted[sorted.length - 1])} ms`;
}
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function pair(name: string, measured: () => Promise<number>, anchorName: string, anchor: () => Promise<number>): Promise<void> {
  const ours: number[] = [];
  const anchors: number[] = [];
  const load = loadavg()[0];
  for (let run = 0; run < RUNS; run++) {
    ours.push(await measured());
    anchors.push(await anchor());
  }
  const ratios = ours.map((value, i) => value / anchors[i]);
  console.log(`${name}: ${summary(ours)}`);
  console.log(`  anchor, ${anchorName}: ${summary(anchors)}`);
  console.log(
    `  ratio (run by run): min ${Math.min(...ratios).toFixed(2)} / median ${median(ratios).toFixed(2)} / max ${Math.max(...ratios).toFixed(2)}; load average ${load.toFixed(1)} → ${loadavg()[0].toFixed(1)}`,
  );
}

const script = installScript();
await pair("start to the setup screen, no engine", toTheSetupScreen, "start to the first session, engine running", toTheFirstSession);
await pair("Install to the engine answering (stand-in uv and engine)", installThroughTheApp, "the same script and daemon start by hand", () => installByHand(script));
console.log(`  of which the install to its exit code: app ${summary(installParts.app)}; by hand ${summary(installParts.hand)}`);
