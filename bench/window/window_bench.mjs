// Whole-window figures: start to first paint, resident memory once idle, invoke round trips and channel
// throughput. Run under Xvfb with a private session bus (see bench/README.md).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { JsonLines, WebDriver } from "../../tests/window/harness.mjs";

const app = process.env.VOSTREL_WINDOW_APP;
const runs = Number(process.env.VOSTREL_BENCH_RUNS ?? 5);

function env() {
  const home = mkdtempSync(join(tmpdir(), "vostrel-bench-"));
  return { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil((p / 100) * values.length) - 1)];

function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [pid];
  for (let i = 0; i < found.length; i++)
    for (const [child, parent] of parents) if (parent === found[i]) found.push(child);
  return found;
}

function residentKiB(pids) {
  const byName = {};
  let total = 0;
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const kib = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const name = /Name:\s+(\S+)/.exec(status)[1];
      byName[name] = (byName[name] ?? 0) + kib;
      total += kib;
    } catch {
      // gone meanwhile
    }
  }
  return { total, byName };
}

async function startToPaint() {
  const paints = [];
  let memory;
  for (let run = 0; run < runs; run++) {
    const started = Date.now();
    const child = new JsonLines(app, [], { env: env() });
    const painted = await child.next((l) => l.mark === "painted");
    paints.push(painted.at - started);
    if (run === runs - 1) {
      // Idle: nothing queued, the page painted; let WebKit's processes settle.
      await delay(3000);
      memory = residentKiB(descendants(child.child.pid));
    }
    await child.stop();
  }
  return { paints, memory };
}

async function bridge() {
  const driver = await WebDriver.start(app, { env: env() });
  try {
    await driver.until("return window.t");
    const invoke = await driver.executeAsync(`
      const done = arguments[0];
      (async () => {
        for (let i = 0; i < 50; i++) await window.t.invoke("echo", { i });
        const times = [];
        const start = performance.now();
        for (let i = 0; i < 1000; i++) {
          const t0 = performance.now();
          await window.t.invoke("echo", { i, text: "small" });
          times.push(performance.now() - t0);
        }
        done({ times, total: performance.now() - start });
      })();`);
    const channel = [];
    for (let run = 0; run < runs; run++) {
      channel.push(
        await driver.executeAsync(`
          const done = arguments[0];
          const count = 10000;
          let seen = 0;
          const t0 = performance.now();
          const channel = new window.t.Channel(() => { if (++seen === count) done(performance.now() - t0); });
          window.t.invoke("burst", { channel, count });`),
      );
    }
    return { invoke, channel };
  } finally {
    await driver.quit();
  }
}

const { paints, memory } = await startToPaint();
const { invoke, channel } = await bridge();
const ms = (v) => `${v.toFixed(2)} ms`;
console.log(`start to first paint (median of ${runs}): ${ms(median(paints))}  [${paints.map((p) => p.toFixed(0)).join(", ")}]`);
console.log(`resident memory once idle: ${(memory.total / 1024).toFixed(1)} MiB  ${JSON.stringify(memory.byName)}`);
// WebKit coarsens performance.now() to whole milliseconds here, so the mean comes from the total.
console.log(`invoke round trip (1000 sequential): mean ${ms(invoke.total / 1000)}, median ${ms(median(invoke.times))}, p99 ${ms(percentile(invoke.times, 99))} (1 ms clock)`);
console.log(`10,000 channel events from a worker thread (median of ${runs}): ${ms(median(channel))}  (${(10000 / (median(channel) / 1000)).toFixed(0)} events/s)`);
