// Time from the page's start to the first session shown, in the real window (WebKitGTK) driven through
// WebKitWebDriver. Run under `xvfb-run -a dbus-run-session`; the app must be a test build (automation).
// APP sets the binary (default build/vostrel-desktop). Each run: fresh HOME, the stand-in engine on PATH.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { repoRoot } from "../../e2e/helpers/paths.ts";
import { EngineWorld } from "../../e2e/helpers/standin.ts";

const RUNS = Number(process.env.RUNS ?? 5);
const APP = process.env.APP ?? join(repoRoot, "build", "vostrel-desktop");

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function webdriver(base: string, method: string, path: string, body?: unknown): Promise<{ value: unknown }> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as { value: unknown };
  if (!response.ok) throw new Error(`webdriver ${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer;
}

async function once(warm: boolean): Promise<number> {
  const world = new EngineWorld();
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env: world.env(), stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  try {
    for (let i = 0; ; i++) {
      try {
        await webdriver(base, "GET", "/status");
        break;
      } catch (error) {
        if (i > 200) throw error;
        await sleep(25);
      }
    }
    if (warm) {
      const engine = spawn("vostrel", ["daemon", "--tcp", "--idle-exit"], { env: world.env(), stdio: "ignore" });
      engine.unref();
      await world.control();
    }
    const session = await webdriver(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] } } },
    });
    const id = (session.value as { sessionId: string }).sessionId;
    await webdriver(base, "POST", `/session/${id}/timeouts`, { implicit: 60_000 });
    await webdriver(base, "POST", `/session/${id}/element`, { using: "css selector", value: '[data-testid^="tree-session-"]' });
    const elapsed = await webdriver(base, "POST", `/session/${id}/execute/sync`, { script: "return performance.now();", args: [] });
    await webdriver(base, "DELETE", `/session/${id}`).catch(() => undefined);
    return elapsed.value as number;
  } finally {
    driver.kill("SIGTERM");
    world.dispose();
  }
}

for (const warm of [false, true]) {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) times.push(await once(warm));
  times.sort((a, b) => a - b);
  const median = Math.round(times[Math.floor(times.length / 2)]);
  console.log(`first data, real window, ${warm ? "warm daemon" : "cold (daemon start included)"}: median ${median} ms over ${RUNS} runs (${times.map(Math.round).join(", ")})`);
}
