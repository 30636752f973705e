// Time from the page's start (navigation) to the first screen with data from the stand-in engine, in Chromium
// driven through the command driver. Each run uses a fresh browser profile, HOME and daemon.
import { AppUnderTest } from "../../e2e/helpers/app.ts";

const RUNS = Number(process.env.RUNS ?? 5);
const times: number[] = [];
for (let run = 0; run < RUNS; run++) {
  const app = new AppUnderTest();
  try {
    await app.start();
    await app.page.locator('[data-testid^="session-"]').first().waitFor({ timeout: 60_000 });
    times.push(await app.page.evaluate(() => performance.now()));
  } finally {
    await app.stop();
  }
}
times.sort((a, b) => a - b);
console.log(`first data (chromium, incl. daemon start): median ${Math.round(times[Math.floor(times.length / 2)])} ms over ${RUNS} runs (${times.map(Math.round).join(", ")})`);
