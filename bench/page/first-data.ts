// Time from the page's start (navigation) to the first screen with data from the stand-in engine, in Chromium
// driven through the command driver: cold (the page's connect starts the daemon) and warm (daemon already up).
// Each run uses a fresh browser profile, HOME and daemon.
import { AppUnderTest } from "../../e2e/helpers/app.ts";

const RUNS = Number(process.env.RUNS ?? 5);

async function once(warm: boolean): Promise<number> {
  const app = new AppUnderTest();
  try {
    if (warm) await app.driver.call("daemon_connect");
    await app.start();
    await app.page.locator('[data-testid^="tree-session-"]').first().waitFor({ timeout: 60_000 });
    return await app.page.evaluate(() => performance.now());
  } finally {
    await app.stop();
  }
}

for (const warm of [false, true]) {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) times.push(await once(warm));
  times.sort((a, b) => a - b);
  const median = Math.round(times[Math.floor(times.length / 2)]);
  console.log(`first data, chromium, ${warm ? "warm daemon" : "cold (daemon start included)"}: median ${median} ms over ${RUNS} runs (${times.map(Math.round).join(", ")})`);
}
