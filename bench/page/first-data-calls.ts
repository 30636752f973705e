// What the page asks of the engine before the first session shows, warm daemon, in Chromium over the
// command driver: each request with its time since the first one, and how many repeat an earlier one.
import { AppUnderTest } from "../../e2e/helpers/app.ts";

const app = new AppUnderTest();
try {
  await app.driver.call("daemon_connect");
  const control = await app.world.control();
  await control.clearLog();
  await app.start();
  await app.page.locator('[data-testid^="tree-session-"]').first().waitFor({ timeout: 60_000 });
  const log = await control.log();
  const first = log[0]?.time ?? 0;
  const seen = new Set<string>();
  let repeats = 0;
  for (const entry of log) {
    const key = `${entry.method} ${entry.path}`;
    const again = seen.has(key);
    if (again) repeats++;
    seen.add(key);
    console.log(`${String(entry.time - first).padStart(5)} ms  ${key}${again ? "  (again)" : ""}`);
  }
  console.log(`${log.length} requests before the first session showed, ${repeats} of them repeats`);
} finally {
  await app.stop();
}
