// Whole-window figures. Run under Xvfb with a private session bus (see bench/README.md).
//   node window_bench.mjs           the window tests' app: start to first paint, resident memory once idle,
//                                   invoke round trips and channel throughput
//   node window_bench.mjs compare   the app beside the minimal host, run alternately, as app/host ratios
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import { JsonLines, WebDriver } from "../../tests/window/harness.mjs";

const app = process.env.VOSTREL_WINDOW_APP;
const runs = Number(process.env.VOSTREL_BENCH_RUNS ?? 5);

function env() {
  const home = mkdtempSync(join(tmpdir(), "vostrel-bench-"));
  return { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
}

// The median over batches of a relay's batch mean minus the no-op batch run just before it.
const overNoop = (bridge, name) => median(bridge[name].map((v, i) => v - bridge.noop[i]));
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


// ---- The app beside the minimal host ----

const here = dirname(fileURLToPath(import.meta.url));
const SETTLE_MS = 2000; // after the screen shows, before the memory reading
// VOSTREL_BENCH_LATE_MS: a second reading that long after the screen, once the web engine's compiler
// threads, idle for 10 s, have gone and taken their caches with them (what a user's idle window holds).
const LATE_MS = Number(process.env.VOSTREL_BENCH_LATE_MS ?? 0);
const BRIDGE_AFTER_MS = Math.max(SETTLE_MS, LATE_MS) + 1000; // the page starts its round trips after the readings
const BATCHES = 20;
const BATCH_SIZE = 100;

// PSS per process name, and beside it the anonymous memory (heap, stacks, the JS engine's heap and code,
// written library pages): PSS moves with how many other processes on the machine map the same libraries,
// anonymous memory doesn't.
function pssKiB(pids) {
  let total = 0;
  let anon = 0;
  const byName = {};
  const anonByName = {};
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
      const kib = field("Pss");
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      byName[name] = (byName[name] ?? 0) + kib;
      anonByName[name] = (anonByName[name] ?? 0) + field("Anonymous");
      anon += field("Anonymous");
      total += kib;
    } catch {
      // gone meanwhile
    }
  }
  return { total, anon, byName, anonByName };
}

// PSS over the process and its descendants LATE_MS after the screen showed at `shownAt` (Marked's clock).
async function lateReading(marked, shownAt) {
  if (!LATE_MS) return undefined;
  await delay(Math.max(0, shownAt + LATE_MS - (performance.now() - marked.started)));
  const pss = pssKiB(descendants(marked.child.pid));
  return { pss: pss.total, anon: pss.anon, anonByName: pss.anonByName };
}

// A process whose page reports marks through console messages; marks are timed on arrival.
class Marked {
  constructor(command, args, env) {
    this.marks = [];
    this.waiters = [];
    this.started = performance.now();
    this.child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.output = "";
    // WebKit writes console messages to standard error.
    for (const stream of [this.child.stdout, this.child.stderr])
      createInterface({ input: stream }).on("line", (line) => {
        const found = /vostrel-bench (\{.*\})/.exec(line);
        if (!found) {
          this.output = (this.output + line + "\n").slice(-4000);
          return;
        }
        this.marks.push({ ...JSON.parse(found[1]), at: performance.now() - this.started });
        for (const waiter of [...this.waiters]) waiter();
      });
  }

  mark(name, limitMs = 60_000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${name}" mark within ${limitMs} ms: ${this.output}`)), limitMs);
      const check = () => {
        const found = this.marks.find((m) => m.mark === name);
        if (!found) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve(found);
      };
      this.waiters.push(check);
      check();
    });
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

function markScript(home, settings) {
  const path = join(home, "marks.js");
  writeFileSync(path, `const BENCH = ${JSON.stringify({ bridgeAfterMs: BRIDGE_AFTER_MS, batches: BATCHES, batchSize: BATCH_SIZE, ...settings })};\n${readFileSync(join(here, "marks.js"), "utf8")}`);
  return path;
}

function checked(mark) {
  if (mark.error) throw new Error(`the page's round trips failed: ${mark.error}`);
  return mark;
}

async function hostRound() {
  const home = env();
  // The relay's floor in the same toolkit: the host's own GETs to a daemon of its own.
  const daemon = await startDaemon(home);
  const get = { port: daemon.port, token: daemon.token, path: "/v1/meta" };
  const script = markScript(home.HOME, {
    wire: "object",
    noop: { cmd: "echo", args: { text: "small" } },
    relays: { get: { cmd: "get", args: get }, getAsync: { cmd: "get_async", args: get } },
  });
  const host = new Marked(process.env.VOSTREL_MINIMAL_HOST, [join(here, "host_page.html"), script], home);
  try {
    const painted = await host.mark("painted");
    await delay(SETTLE_MS);
    const pss = pssKiB(descendants(host.child.pid));
    const late = await lateReading(host, painted.at);
    const bridge = checked(await host.mark("bridge"));
    const noop = median(bridge.noop);
    return { paint: painted.at, pss: pss.total, anon: pss.anon, late, pssByName: pss.byName, anonByName: pss.anonByName, noop, get: overNoop(bridge, "get"), getAsync: overNoop(bridge, "getAsync") };
  } finally {
    await host.stop();
    await stopDaemon(daemon);
    rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 });
  }
}

async function startDaemon(home) {
  const daemon = spawn(join(process.env.VOSTREL_STANDIN_BIN, "vostrel"), ["daemon", "--tcp", "--idle-exit"], { env: home, stdio: "ignore" });
  daemon.unref();
  const record = join(home.HOME, ".vostrel", "daemon.json");
  for (let i = 0; i < 400 && !existsSync(record); i++) await delay(25);
  return JSON.parse(readFileSync(record, "utf8"));
}

async function appRound(binary = process.env.VOSTREL_DESKTOP_APP) {
  const home = { ...env(), PATH: `${process.env.VOSTREL_STANDIN_BIN}:${process.env.PATH}`, VOSTREL_STANDIN_TMUX: "0", VOSTREL_CONSOLE: "1" };
  const daemon = await startDaemon(home);
  home.VOSTREL_TEST_USER_SCRIPT = markScript(home.HOME, {
    wire: process.env.VOSTREL_BENCH_APP_WIRE ?? "text",
    waitForData: true,
    trace: process.env.VOSTREL_BENCH_TRACE === "1",
    noop: { cmd: "app_update_status", args: {} },
    relays: { relay: { cmd: "daemon_request", args: { method: "GET", path: "/v1/meta" } } },
  });
  const app = new Marked(binary, [], home);
  try {
    const painted = await app.mark("painted");
    const data = await app.mark("data");
    // Where the page's own time went, on its clock (ms since navigation): for reading, not for the table.
    process.stderr.write(`app page: painted ${painted.page}, first change under #root ${data.rendered}, row ${data.row}, data ${data.page}\n`);
    for (const c of data.calls ?? []) process.stderr.write(`  ${c.start.toFixed(0)}-${c.end?.toFixed(0)} ${c.call}\n`);
    if (data.frames) process.stderr.write(`  frames ${data.frames.join(" ")}\n`);
    await delay(SETTLE_MS);
    const pss = pssKiB(descendants(app.child.pid));
    const late = await lateReading(app, data.at);
    const bridge = checked(await app.mark("bridge"));
    await app.stop();
    const noop = median(bridge.noop);
    const plainGet = (...pause) =>
      median(JSON.parse(execFileSync(process.env.VOSTREL_PLAIN_GET, [String(daemon.port), daemon.token, "/v1/meta", String(BATCHES), String(BATCH_SIZE), ...pause], { encoding: "utf8" })));
    // Back to back, and idling between requests as long as the page's own round trip, as the relay's calls do.
    const plain = plainGet();
    const plainPaced = plainGet(String(Math.round(noop)));
    return { paint: painted.at, data: data.at, pss: pss.total, anon: pss.anon, late, pssByName: pss.byName, anonByName: pss.anonByName, noop, relay: overNoop(bridge, "relay"), plain, plainPaced };
  } finally {
    await app.stop();
    await stopDaemon(daemon);
    rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 });
  }
}

// The daemon tidies its files on the way out: wait for it before removing its folder.
async function stopDaemon(daemon) {
  try {
    process.kill(daemon.pid, "SIGTERM");
    for (let i = 0; i < 200; i++) {
      process.kill(daemon.pid, 0);
      await delay(25);
    }
  } catch {
    // gone
  }
}

async function compare() {
  const rounds = Number(process.env.VOSTREL_BENCH_ROUNDS ?? 10);
  const loadBefore = loadavg();
  const hosts = [];
  const apps = [];
  // VOSTREL_BENCH_APP_BEFORE: another build of the app, run in the same rounds, for before/after figures.
  const before = process.env.VOSTREL_BENCH_APP_BEFORE;
  const befores = [];
  const failures = [];
  // A round whose window crashed or stalled is reported and run again.
  const attempt = async (run) => {
    for (;;) {
      try {
        return await run();
      } catch (error) {
        failures.push(error.message.split("\n")[0]);
        process.stderr.write(`a round failed, again: ${error.message}\n`);
        if (failures.length > rounds) throw error;
      }
    }
  };
  for (let round = 0; round < rounds; round++) {
    // Alternate which goes first, so neither always meets a warmer cache.
    if (round % 2 === 0) {
      hosts.push(await attempt(hostRound));
      apps.push(await attempt(() => appRound()));
      if (before) befores.push(await attempt(() => appRound(before)));
    } else {
      if (before) befores.push(await attempt(() => appRound(before)));
      apps.push(await attempt(() => appRound()));
      hosts.push(await attempt(hostRound));
    }
    process.stderr.write(`round ${round + 1}/${rounds}\n`);
  }
  const loadAfter = loadavg();
  const spread = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return [sorted[0], median(sorted), sorted[sorted.length - 1]];
  };
  const figures = [
    ["process start → first paint (ms)", (a) => a.paint, (h) => h.paint],
    ["process start → first screen with engine data, warm daemon (ms; host: its first paint)", (a) => a.data, (h) => h.paint],
    ["page → C++ → page round trip, cheap main-thread command, p50 (µs)", (a) => a.noop, (h) => h.noop],
    ["daemon_request minus the no-op round trip (app) vs a plain GET, new connection each (µs), p50", (a) => a.relay, (_h, a) => a.plain],
    ["daemon_request minus the no-op round trip (app) vs a plain GET idling the no-op's time between requests (µs), p50", (a) => a.relay, (_h, a) => a.plainPaced],
    ["the same GET from the host's handler, blocking, minus its echo (host) vs a plain GET (µs), p50", (_a, h) => h.get, (_h, a) => a.plain],
    ["the same GET from the host, answered from a GLib fd source, minus its echo (host) vs a plain GET (µs), p50", (_a, h) => h.getAsync, (_h, a) => a.plain],
    ["daemon_request minus the no-op (app) vs the host's fd-source GET minus its echo (µs), p50", (a) => a.relay, (h) => h.getAsync],
    ["idle memory, PSS over all processes (MiB)", (a) => a.pss / 1024, (h) => h.pss / 1024],
    ["idle anonymous memory over all processes (MiB)", (a) => a.anon / 1024, (h) => h.anon / 1024],
    ...(LATE_MS
      ? [
          [`idle memory ${LATE_MS / 1000} s after the screen, PSS over all processes (MiB)`, (a) => a.late.pss / 1024, (h) => h.late.pss / 1024],
          [`idle anonymous memory ${LATE_MS / 1000} s after the screen, over all processes (MiB)`, (a) => a.late.anon / 1024, (h) => h.late.anon / 1024],
        ]
      : []),
  ];
  const show = (values, digits) => values.map((v) => v.toFixed(digits)).join(" / ");
  console.log(`${rounds} rounds, app and host alternately; load average before ${loadBefore.map((l) => l.toFixed(2)).join(" ")}, after ${loadAfter.map((l) => l.toFixed(2)).join(" ")}`);
  if (failures.length > 0) console.log(`${failures.length} failed attempts, run again: ${failures.join("; ")}`);
  const table = (title, apps) => {
    console.log(`${title}\n| figure | app min / median / max | anchor min / median / max | ratio min / median / max |`);
    console.log("|---|---|---|---|");
    for (const [name, ofApp, ofAnchor] of figures) {
      const app = apps.map((a, i) => ofApp(a, hosts[i]));
      const anchor = hosts.map((h, i) => ofAnchor(h, apps[i]));
      const ratios = app.map((v, i) => v / anchor[i]);
      console.log(`| ${name} | ${show(spread(app), 1)} | ${show(spread(anchor), 1)} | ${show(spread(ratios), 2)} |`);
    }
  };
  table(process.env.VOSTREL_DESKTOP_APP, apps);
  if (before) table(`before: ${before}`, befores);
  const byProcess = (runs, key) => {
    const names = [...new Set(runs.flatMap((r) => Object.keys(r[key])))].sort();
    return names.map((n) => `${n} ${(median(runs.map((r) => r[key][n] ?? 0)) / 1024).toFixed(1)}`).join(", ");
  };
  console.log(`idle PSS by process, median MiB: app: ${byProcess(apps, "pssByName")}; host: ${byProcess(hosts, "pssByName")}`);
  console.log(`idle anonymous memory by process, median MiB: app: ${byProcess(apps, "anonByName")}; host: ${byProcess(hosts, "anonByName")}`);
  if (LATE_MS) {
    const late = (runs) => byProcess(runs.map((r) => r.late), "anonByName");
    console.log(`anonymous memory ${LATE_MS / 1000} s after the screen, median MiB: app: ${late(apps)}; host: ${late(hosts)}`);
  }
}

if (process.argv[2] === "compare") {
  await compare();
  process.exit(0);
}

const { paints, memory } = await startToPaint();
const { invoke, channel } = await bridge();
const ms = (v) => `${v.toFixed(2)} ms`;
console.log(`start to first paint (median of ${runs}): ${ms(median(paints))}  [${paints.map((p) => p.toFixed(0)).join(", ")}]`);
console.log(`resident memory once idle: ${(memory.total / 1024).toFixed(1)} MiB  ${JSON.stringify(memory.byName)}`);
// WebKit coarsens performance.now() to whole milliseconds here, so the mean comes from the total.
console.log(`invoke round trip (1000 sequential): mean ${ms(invoke.total / 1000)}, median ${ms(median(invoke.times))}, p99 ${ms(percentile(invoke.times, 99))} (1 ms clock)`);
console.log(`10,000 channel events from a worker thread (median of ${runs}): ${ms(median(channel))}  (${(10000 / (median(channel) / 1000)).toFixed(0)} events/s)`);
