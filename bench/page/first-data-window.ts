// Time from the page's start to the first session shown, in the real window (WebKitGTK) driven through
// WebKitWebDriver. Run under `xvfb-run -a dbus-run-session`; the app must be a test build (automation).
// APP sets the binary (default build/vostrel-desktop). Each run: fresh HOME, the stand-in engine on PATH.
import { spawn } from "node:child_process";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { RealWindow } from "./webdriver.ts";

const RUNS = Number(process.env.RUNS ?? 5);

async function once(warm: boolean): Promise<number> {
  const world = new EngineWorld();
  if (warm) {
    const engine = spawn("vostrel", ["daemon", "--tcp", "--idle-exit"], { env: world.env(), stdio: "ignore" });
    engine.unref();
    await world.control();
  }
  const window = await RealWindow.open(world.env());
  try {
    await window.find('[data-testid^="tree-session-"]');
    return await window.run<number>(() => performance.now());
  } finally {
    await window.close();
    void world.dispose();
  }
}

for (const warm of [false, true]) {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) times.push(await once(warm));
  times.sort((a, b) => a - b);
  const median = Math.round(times[Math.floor(times.length / 2)]);
  console.log(`first data, real window, ${warm ? "warm daemon" : "cold (daemon start included)"}: median ${median} ms over ${RUNS} runs (${times.map(Math.round).join(", ")})`);
}
