// The Inbox with a large queue (500 items across 40 sessions, 100 permission asks in 20 groups), in Chromium
// over the command driver and the stand-in engine:
// - first render: the Inbox entry clicked to every card shown, against the same with the default scenario;
// - a pushed inbox.added event: its arrival at the page to the new card showing (the page refetches the
//   snapshot and the inbox on the event, as it does in the app), against the arrival to the next animation
//   frame (the queue grows by one card per event, 500 to 600); the part of that road after the inbox the
//   event made the page fetch came back (the page's own work); and the longest task the page ran meanwhile.
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import type { Page } from "playwright-core";
import { AppUnderTest } from "../../e2e/helpers/app.ts";
import { EngineWorld } from "../../e2e/helpers/standin.ts";
import { BIG_CARDS, SMALL_CARDS, armCard, bigScenario, cardTimes, freshReason, installProbe, printEvents, probeBusy, pushItem, type EventTimes } from "./inbox-world.ts";
import { fmt, stats } from "./stats.ts";

const EVENTS = Number(process.env.EVENTS ?? 100);
const QUIET_MS = Number(process.env.QUIET_MS ?? 200);

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  samples: number[];
  timeDeltas: number[];
}

// PROFILE=1: Chromium's sampling profiler over the events; the functions that took the most time on their
// own. PROFILE=name.cpuprofile also keeps the profile in that file (Chromium's DevTools open it).
async function startProfile(page: Page): Promise<{ stop: () => Promise<CpuProfile> }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  return { stop: async () => ((await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile }).profile };
}

function writeProfile(profile: CpuProfile): void {
  if (process.env.PROFILE!.endsWith(".cpuprofile")) writeFileSync(process.env.PROFILE!, JSON.stringify(profile));
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const frame = nodes.get(id)!.callFrame;
    const name = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  const busy = [...self].filter(([name]) => !name.startsWith("(idle)") && !name.startsWith("(program)"));
  console.log(`profile: ${total.toFixed(0)} ms sampled, ${busy.reduce((a, [, v]) => a + v, 0).toFixed(0)} ms in script; self time per event:`);
  for (const [name, ms] of busy.sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`  ${(ms / EVENTS).toFixed(2)} ms  ${name}`);
}

async function firstRender(scenario: string, cards: number): Promise<{ app: AppUnderTest; ms: number; longest: number }> {
  const app = new AppUnderTest(new EngineWorld(scenario));
  await app.driver.call("daemon_connect");
  await app.start();
  await app.page.getByTestId("inbox-link").waitFor();
  // The TypeScript loader names functions with a helper the page does not have.
  await app.page.evaluate("window.__name = (f) => f");
  const start = await app.page.evaluate(() => {
    const w = window as unknown as { __firstLong: number[] };
    w.__firstLong = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) w.__firstLong.push(entry.duration);
    }).observe({ type: "longtask" });
    return performance.now();
  });
  await app.page.getByTestId("inbox-link").click();
  await app.page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="inbox-card"], [data-testid="permission-card"]').length >= n,
    cards,
    { timeout: 120_000, polling: "raf" },
  );
  const ms = (await app.page.evaluate(() => performance.now())) - start;
  // The frame that lays the cards out, then the longest task from the click on.
  const longest = await app.page.evaluate(
    () =>
      new Promise<number>((resolve) =>
        requestAnimationFrame(() => setTimeout(() => resolve(Math.max(0, ...(window as unknown as { __firstLong: number[] }).__firstLong)), 0)),
      ),
  );
  return { app, ms, longest };
}

const big = bigScenario();
const firsts: { small: number[]; big: number[]; longest: number[] } = { small: [], big: [], longest: [] };
for (let run = 0; run < 3; run++) {
  const small = await firstRender("default", SMALL_CARDS);
  firsts.small.push(small.ms);
  await small.app.stop();
  const large = await firstRender(big, BIG_CARDS);
  firsts.big.push(large.ms);
  firsts.longest.push(large.longest);
  if (run < 2) {
    await large.app.stop();
    continue;
  }
  const { app } = large;
  const page = app.page;
  const longTasks = await page.evaluate(installProbe, false);
  const control = await app.world.control();
  const events: EventTimes[] = [];
  const profiler = process.env.PROFILE ? await startProfile(page) : null;
  for (let i = 0; i < EVENTS; i++) {
    await new Promise((resolve) => setTimeout(resolve, QUIET_MS));
    await page.evaluate(armCard, freshReason(i));
    await pushItem(control, i);
    events.push(await page.evaluate(cardTimes));
  }
  const busy = await page.evaluate(probeBusy);
  if (profiler) writeProfile(await profiler.stop());
  // The same inbox answer without the page: straight from the engine, and through the command driver alone.
  const plain: number[] = [];
  const driven: number[] = [];
  for (let i = 0; i < 30; i++) {
    let start = performance.now();
    await app.world.engineGet("/v1/inbox");
    plain.push(performance.now() - start);
    start = performance.now();
    await app.driver.call("daemon_request", { method: "GET", path: "/v1/inbox", body: null });
    driven.push(performance.now() - start);
  }
  await app.stop();
  printEvents(events, busy, longTasks);
  console.log(`the same GET /v1/inbox from the engine directly: ${fmt(stats(plain))}; through the command driver: ${fmt(stats(driven))}`);
}
const ratio = firsts.big.map((b, i) => b / firsts.small[i]);
console.log(`first render, 500 items + 20 ask groups: ${firsts.big.map((v) => v.toFixed(0)).join(", ")} ms; default scenario: ${firsts.small.map((v) => v.toFixed(0)).join(", ")} ms; ratio ${fmt(stats(ratio), "")}; its longest task ${firsts.longest.map((v) => v.toFixed(0)).join(", ")} ms`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(" ")}`);
