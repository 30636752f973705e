// The terminal drain in the real window: a pane prints VOSTREL_BENCH_MB megabytes (default 100) and the
// time runs from `send-keys` to the end marker showing in the page's terminal (the Terminal panel's shell,
// the app with the stand-in engine). The anchor, alternately in the same run: `plain_attach`, a plain
// `tmux attach` in a pseudo-terminal at the same size on the same tmux server, read to the same marker.
// VOSTREL_BENCH_RENDERER: "dom" (default; WebGL2 hidden from the page, so the marker is read from the
// terminal's drawn rows) or "webgl" (the page's own choice; the marker is taken where the page receives it,
// since a canvas can't be read back). Run under Xvfb with a private session bus (see bench/README.md).
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { WebDriver } from "../../tests/window/harness.mjs";

const app = process.env.VOSTREL_DESKTOP_APP;
const plainAttach = process.env.VOSTREL_PLAIN_ATTACH;
const standinBin = process.env.VOSTREL_STANDIN_BIN;
const runs = Number(process.env.VOSTREL_BENCH_RUNS ?? 5);
const megabytes = Number(process.env.VOSTREL_BENCH_MB ?? 100);
const drawnRows = (process.env.VOSTREL_BENCH_RENDERER ?? "dom") === "dom";

// What the page receives, decoded, with the markers seen so far (the webgl road's end point).
const watchDelivery = `const deliver = window.__vostrel_deliver; let tail = ""; window.__drained = [];
  window.__vostrel_deliver = (batch) => {
    for (const m of JSON.parse(batch)) if (m.event?.kind === "data") {
      tail = (tail + atob(m.event.data)).slice(-4096);
      for (const found of tail.matchAll(/DRAIN(\\d+)DONE/g)) window.__drained.push(found[1]);
    }
    deliver(batch);
  };`;

const sorted = (values) => [...values].sort((a, b) => a - b);
const spread = (values) => {
  const s = sorted(values);
  return `${s[0].toFixed(2)} / ${s[Math.floor(s.length / 2)].toFixed(2)} / ${s[s.length - 1].toFixed(2)}`;
};

// The marker is printed by the pane only; the typed command line shows it split by quotes.
const drainCommand = (n) => `clear; head -c ${megabytes * 1000000} /dev/zero | tr '\\0' x; echo; echo 'DRAIN''${n}''DONE'`;

function tmux(server, args) {
  return execFileSync("tmux", ["-L", server, ...args], { encoding: "utf8", env: { ...process.env, TMUX: "" } }).trim();
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), "vostrel-drain-"));
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    VOSTREL_HOME: join(home, "vostrel"),
    PATH: `${standinBin}:${process.env.PATH}`,
    VOSTREL_STANDIN_TMUX: "1",
    SHELL: "/bin/sh",
  };
  if (drawnRows) {
    const script = join(home, "no-webgl.js");
    writeFileSync(
      script,
      `const getContext = HTMLCanvasElement.prototype.getContext;
       HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
         return kind === "webgl2" ? null : getContext.call(this, kind, ...rest);
       };`,
    );
    env.VOSTREL_TEST_USER_SCRIPT = script;
  }
  console.log(`load average before: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  const driver = await WebDriver.start(app, { env });
  try {
    await driver.command("POST", "/timeouts", { script: 600000 });
    await driver.until(`return document.querySelector('[data-testid="terminal-toggle"]')?.disabled === false`);
    await driver.execute(`document.querySelector('[data-testid="terminal-toggle"]').click()`);
    const renderer = await driver.until(
      `return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"]')?.dataset.renderer`,
    );
    const target = await driver.execute(`return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"]').dataset.target`);
    const { pid } = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8"));
    const server = `vostrel-standin-${pid}`;
    const [cols, rows] = tmux(server, ["display-message", "-p", "-t", target, "#{window_width} #{window_height}"]).split(" ");
    if (!drawnRows) await driver.execute(watchDelivery);
    console.log(`renderer ${renderer}, pane ${target} at ${cols}x${rows}, ${megabytes} MB per drain`);

    const view = async (n) => {
      const start = process.hrtime.bigint();
      tmux(server, ["send-keys", "-t", target, "-l", drainCommand(n)]);
      tmux(server, ["send-keys", "-t", target, "Enter"]);
      await driver.until(
        drawnRows
          ? `return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"] .xterm-rows')?.textContent.includes(${JSON.stringify(`DRAIN${n}DONE`)})`
          : `return window.__drained.includes(${JSON.stringify(String(n))})`,
      );
      return Number(process.hrtime.bigint() - start) / 1e6;
    };
    const plain = (n) => {
      const done = spawnSync(plainAttach, [server, cols, rows, drainCommand(n), `DRAIN${n}DONE`], { encoding: "utf8" });
      if (done.status !== 0) throw new Error(`plain_attach failed: ${done.stderr}`);
      return Number(done.stdout);
    };

    const viewRates = [], plainRates = [], ratios = [];
    for (let n = 0; n < runs; n++) {
      // Alternate which road goes first, so neither always meets a warmer machine.
      let viewMs, plainMs;
      if (n % 2 === 0) {
        viewMs = await view(2 * n);
        plainMs = plain(2 * n + 1);
      } else {
        plainMs = plain(2 * n + 1);
        viewMs = await view(2 * n);
      }
      viewRates.push(megabytes / (viewMs / 1000));
      plainRates.push(megabytes / (plainMs / 1000));
      ratios.push(viewRates.at(-1) / plainRates.at(-1));
      console.log(
        `run ${n + 1}: window ${viewMs.toFixed(0)} ms (${viewRates.at(-1).toFixed(1)} MB/s), plain attach ${plainMs.toFixed(0)} ms (${plainRates.at(-1).toFixed(1)} MB/s), ratio ${ratios.at(-1).toFixed(2)}`,
      );
    }
    console.log(`drain to the page's terminal, MB/s (min / median / max): window ${spread(viewRates)}, plain attach ${spread(plainRates)}`);
    console.log(`ratio window/plain (min / median / max): ${spread(ratios)}`);
  } finally {
    await driver.quit();
    try {
      const { pid } = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8"));
      process.kill(pid, "SIGTERM");
    } catch {
      // The daemon ended with the app already.
    }
  }
  console.log(`load average after: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
}

await main();
