// Time from the page's start (navigation) to the first screen with data from the stand-in engine, in Chromium
// driven through the command driver: cold (the page's connect starts the daemon) and warm (daemon already up).
// Each run uses a fresh browser profile, HOME and daemon.
// PROFILE=1: one more warm load of a first run (nothing stored) under Chromium's sampling profiler, from the
// navigation to PROFILE_MS (default 1,500) after it; PROFILE=name.cpuprofile also keeps the profile.
import { AppUnderTest } from "../../e2e/helpers/app.ts";
import { printProfile, startProfile } from "./profile.ts";

const RUNS = Number(process.env.RUNS ?? 5);
const ROW = '[data-testid^="tree-session-"]';

async function once(warm: boolean): Promise<number> {
  const app = new AppUnderTest();
  try {
    if (warm) await app.driver.call("daemon_connect");
    await app.start();
    await app.page.locator(ROW).first().waitFor({ timeout: 60_000 });
    return await app.page.evaluate(() => performance.now());
  } finally {
    await app.stop();
  }
}

async function profiled(): Promise<void> {
  const app = new AppUnderTest();
  try {
    await app.driver.call("daemon_connect");
    await app.start();
    await app.page.locator(ROW).first().waitFor({ timeout: 60_000 });
    await app.page.evaluate(() => localStorage.clear());
    const profiler = await startProfile(app.page);
    await app.load();
    await app.page.locator(ROW).first().waitFor({ timeout: 60_000 });
    const row = await app.page.evaluate(() => performance.now());
    const until = Number(process.env.PROFILE_MS ?? 1500);
    await app.page.waitForFunction((ms) => performance.now() >= ms, until, { timeout: 60_000 });
    const file = process.env.PROFILE!.endsWith(".cpuprofile") ? process.env.PROFILE : undefined;
    printProfile(await profiler.stop(), { file });
    console.log(`first row at ${row.toFixed(0)} ms on the page's clock`);
  } finally {
    await app.stop();
  }
}

if (process.env.PROFILE) {
  await profiled();
} else {
  for (const warm of [false, true]) {
    const times: number[] = [];
    for (let run = 0; run < RUNS; run++) times.push(await once(warm));
    times.sort((a, b) => a - b);
    const median = Math.round(times[Math.floor(times.length / 2)]);
    console.log(`first data, chromium, ${warm ? "warm daemon" : "cold (daemon start included)"}: median ${median} ms over ${RUNS} runs (${times.map(Math.round).join(", ")})`);
  }
}
