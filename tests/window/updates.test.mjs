// The page's update parts in the real window against a real feed (run by CTest under xvfb-run and
// dbus-run-session): a copy of the app built to trust a local CA and two local keys updates from signed
// packages served over HTTPS, behind a CONNECT proxy on a free port that stands for the feed's host.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { promisify } from "node:util";
import { FEED_HOST, FEED_PATH, RELEASE_FEED_PATH, RUNNING_VERSION, prepareFeedBuild } from "./feed_build.mjs";
import { JsonLines, WebDriver, waitForPort } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, "..", "..");
const feedBuild = process.env.VOSTREL_FEED_BUILD;
const standins = process.env.VOSTREL_BUS_STANDINS;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-update-artifacts");
const standinBin = join(source, "standin-engine", "bin");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [
  !feedBuild && "VOSTREL_FEED_BUILD",
  !standins && "VOSTREL_BUS_STANDINS",
  !existsSync(join(standinBin, "..", "dist", "cli.js")) && "a built stand-in engine",
  !existsSync(join(source, "web", "dist", "index.html")) && "a built page",
].filter(Boolean);

const RELEASE_1 = "0.2.6+release.1.0123456789ab";
const RELEASE_2 = "0.2.6+release.2.0123456789ab";
const run = (program, args) => promisify(execFile)(program, args, { maxBuffer: 16 * 1024 * 1024 });

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// `promise`, or a failure naming `what` once `boundMs` passed.
async function within(promise, what, boundMs = 60_000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${boundMs} ms`)), boundMs);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The feed's host over HTTPS with the build's test certificate; the proxy tunnels only to it.
class Feed {
  constructor(trust) {
    this.trust = trust;
    this.routes = new Map();
    this.requests = [];
    this.tunnels = [];
    this.server = createHttpsServer({ cert: readFileSync(trust.cert), key: readFileSync(trust.certKey) }, (req, res) => {
      const path = new URL(req.url, "https://x").pathname;
      this.requests.push(path);
      const route = this.routes.get(path);
      if (!route) return res.writeHead(404).end();
      route(req, res);
    });
    this.proxy = createHttpServer((req, res) => res.writeHead(405).end());
    this.proxy.on("connect", (req, client, head) => {
      this.tunnels.push(req.url);
      if (req.url !== `${FEED_HOST}:443`) return client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      const upstream = connect(this.server.address().port, "127.0.0.1", () => {
        client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
        upstream.write(head);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      upstream.on("error", () => client.destroy());
      client.on("error", () => upstream.destroy());
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    await new Promise((resolve) => this.proxy.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${this.proxy.address().port}`;
  }

  close() {
    this.server.closeAllConnections();
    this.server.close();
    this.proxy.closeAllConnections?.();
    this.proxy.close();
  }

  count(path) {
    return this.requests.filter((p) => p === path).length;
  }

  // A feed answer; with `hold` it waits for the returned gate to open.
  offer(path, version, packagePath, signature, { hold = false } = {}) {
    const asked = deferred();
    const answer = deferred();
    if (!hold) answer.resolve();
    this.routes.set(path, async (req, res) => {
      asked.resolve();
      await answer.promise;
      const body = JSON.stringify({
        version,
        notes: "test",
        pub_date: new Date().toISOString(),
        platforms: { "linux-x86_64-tgz": { url: `https://${FEED_HOST}${packagePath}`, signature } },
      });
      res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(body) }).end(body);
    });
    return { asked: within(asked.promise, `a request of ${path}`, 120_000), answer: answer.resolve };
  }

  // The package in pieces cut at `cuts`; each piece waits for its gate (the first also holds the head).
  // Without `length` the answer carries no Content-Length.
  heldPackage(path, body, cuts, { length }) {
    const asked = deferred();
    const bounds = [0, ...cuts, body.length];
    const gates = bounds.slice(1).map(() => deferred());
    this.routes.set(path, async (req, res) => {
      asked.resolve();
      await gates[0].promise;
      res.writeHead(200, length ? { "content-length": body.length } : {});
      for (let i = 0; i < gates.length; i++) {
        await gates[i].promise;
        res.write(body.subarray(bounds[i], bounds[i + 1]));
      }
      res.end();
    });
    return { asked: within(asked.promise, `a request of ${path}`), open: (i) => gates[i].resolve() };
  }

  servePackage(path, body) {
    this.routes.set(path, (req, res) => res.writeHead(200, { "content-length": body.length }).end(body));
  }
}

function homeEnv() {
  const home = mkdtempSync(join(tmpdir(), "vostrel-updates-"));
  return { HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), VOSTREL_HOME: join(home, "vostrel") };
}

// The process running `exe` other than `except`, once there is one (bounded).
async function processOf(exe, except, boundMs = 60_000) {
  const deadline = Date.now() + boundMs;
  for (;;) {
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name) || Number(name) === except) continue;
      try {
        if (readlinkSync(`/proc/${name}/exe`) === exe) return Number(name);
      } catch {
        // Gone, or not ours to read.
      }
    }
    if (Date.now() > deadline) throw new Error(`no process of ${exe} within ${boundMs} ms`);
    await delay(20);
  }
}

function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// A process this test did not start (the app a restart started, the engine): ended by its id.
class ProcessById {
  constructor(pid) {
    this.pid = pid;
  }

  async gone(boundMs = 30_000) {
    const deadline = Date.now() + boundMs;
    while (running(this.pid)) {
      if (Date.now() > deadline) throw new Error(`process ${this.pid} still runs after ${boundMs} ms`);
      await delay(20);
    }
  }

  async stop() {
    if (!running(this.pid)) return;
    process.kill(this.pid, "SIGTERM");
    await this.gone();
  }
}

describe("app updates in the real window against a local feed", () => {
  let feed, trust, installed, exe, env, trayHost, notifications, driver, packageBody;
  const work = mkdtempSync(join(tmpdir(), "vostrel-update-feed-"));

  before(async () => {
    if (missing.length > 0) return;
    trust = await prepareFeedBuild(source, feedBuild, join(work, "installed", "vostrel"));
    installed = join(work, "installed", "vostrel");
    exe = join(installed, "vostrel-desktop");
    // The package is the installed tree itself: what matters here is that it is signed, served and swapped in.
    const names = readdirSync(installed);
    await run("tar", ["-czf", join(work, "package.tar.gz"), "-C", installed, ...names]);
    packageBody = readFileSync(join(work, "package.tar.gz"));
    feed = new Feed(trust);
    const proxy = await feed.start();
    // xdg-open records the addresses the app opens instead of opening them.
    mkdirSync(join(work, "tools"));
    writeFileSync(join(work, "tools", "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(work, "opened.log")}'\n`);
    chmodSync(join(work, "tools", "xdg-open"), 0o755);
    env = {
      ...homeEnv(),
      PATH: `${join(work, "tools")}:${standinBin}:${process.env.PATH}`,
      VOSTREL_STANDIN_TMUX: "0",
      https_proxy: proxy,
      HTTPS_PROXY: proxy,
      no_proxy: "127.0.0.1,localhost",
      NO_PROXY: "127.0.0.1,localhost",
    };
    trayHost = new JsonLines(standins, ["tray-host"]);
    notifications = new JsonLines(standins, ["notifications"]);
    await trayHost.next((l) => l.ready);
    await notifications.next((l) => l.ready);
    mkdirSync(artifacts, { recursive: true });
  });

  after(async () => {
    await driver?.quit();
    await trayHost?.stop();
    await notifications?.stop();
    feed?.close();
    if (env) {
      try {
        const { pid } = JSON.parse(readFileSync(join(env.HOME, ".vostrel", "daemon.json"), "utf8"));
        process.kill(pid, "SIGTERM");
        // It writes its last state into the home on the way out.
        await new ProcessById(pid).gone();
      } catch {
        // The engine ended with the app already.
      }
      rmSync(env.HOME, { recursive: true, force: true, maxRetries: 5 });
    }
    rmSync(work, { recursive: true, force: true });
  });

  // Signs `file` with the build's update or release key for `version`; answers the feed's signature text.
  const sign = async (keyFile, name, version) => {
    const copy = join(work, name);
    writeFileSync(copy, packageBody);
    await run("minisign", ["-S", "-s", keyFile, "-m", copy, "-x", `${copy}.minisig`, "-t",
      `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${version}`]);
    return readFileSync(`${copy}.minisig`).toString("base64");
  };

  // A page state that may take longer than one script's timeout (an app start that starts the engine).
  const untilLong = async (script, boundMs = 180_000) => {
    const deadline = Date.now() + boundMs;
    for (;;) {
      try {
        return await driver.until(script);
      } catch (error) {
        if (!/script timeout/.test(error.message) || Date.now() > deadline) throw error;
      }
    }
  };
  const q = (testId) => `document.querySelector('[data-testid="${testId}"]')`;
  const click = (script) => driver.execute(`(${script}).click(); return true;`);
  const buttonIn = (scope, text) =>
    `[...${scope}.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
  const textOf = (testId) => driver.execute(`return ${q(testId)}?.innerText ?? null`);
  const waitText = (testId, text) => driver.until(`return ${q(testId)}?.innerText.includes(${JSON.stringify(text)})`);
  const openScreen = async (name) => {
    if (name === "inbox") await click(q("inbox-link"));
    else await click(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings")`);
  };

  // Screenshots of one element (or with `window`, of the whole window) in both themes, the element
  // scrolled into view.
  const shoot = async (testId, name, { window = false } = {}) => {
    for (const theme of ["dark", "light"]) {
      await driver.execute(`document.documentElement.setAttribute("data-theme", arguments[0]); ${q(testId)}.scrollIntoView({ block: "center" }); return true;`, [theme]);
      const element = Object.values(await driver.command("POST", "/element", { using: "css selector", value: `[data-testid="${testId}"]` }))[0];
      const png = await driver.screenshot(window ? undefined : element);
      assert.equal(png.subarray(1, 4).toString(), "PNG");
      writeFileSync(join(artifacts, `${name}-${theme}.png`), png);
    }
    await driver.execute(`document.documentElement.removeAttribute("data-theme"); return true;`);
  };

  // Every text the row's help line and its progress bar showed, from now on.
  const recordRow = (testId) =>
    driver.execute(`
      const row = ${q(testId)};
      window.__rowLog = [];
      const note = () => {
        const text = row.querySelector("[aria-live]")?.textContent ?? "";
        const bar = row.querySelector('[role="progressbar"]');
        const entry = { text, max: bar?.getAttribute("aria-valuemax") ?? null, bar: !!bar };
        const last = window.__rowLog[window.__rowLog.length - 1];
        if (!last || last.text !== entry.text || last.max !== entry.max) window.__rowLog.push(entry);
      };
      note();
      new MutationObserver(note).observe(row, { subtree: true, childList: true, characterData: true, attributes: true });
      return true;`);
  // Every progress message the page received on its channels.
  const recordDeliveries = () =>
    driver.execute(`
      const deliver = window.__vostrel_deliver; window.__progress = [];
      window.__vostrel_deliver = (batch) => {
        for (const m of JSON.parse(batch))
          if (typeof m.channel === "number" && ["found", "downloading", "installing"].includes(m.event?.kind)) window.__progress.push(m.event);
        deliver(batch);
      };
      return true;`);

  // Clicks a restart and follows it: the old process ends (with 0, where it is our child) and the
  // installed copy starts again.
  const followRestart = async (clickRestart) => {
    const old = driver.app;
    const oldPid = old.child?.pid ?? old.pid;
    const inspectorPort = driver.inspectorPort;
    await clickRestart().catch(() => {});
    if (old.child) assert.deepEqual(await within(old.exited, "the restarted app's end"), { code: 0, signal: null });
    else await old.gone();
    const pid = await processOf(exe, oldPid);
    await driver.quit();
    await waitForPort(inspectorPort, () => existsSync(`/proc/${pid}`));
    driver = await WebDriver.attach(inspectorPort, new ProcessById(pid));
    await untilLong(`return ${q("inbox-link")}`);
  };

  // The next start's background check, held until the page shows it checking; then the install slot is free.
  const holdNextCheck = async () => {
    const version = RUNNING_VERSION;
    return feed.offer(FEED_PATH, version, "/regular.tar.gz", await sign(trust.updateKey, "regular.tar.gz", version), { hold: true });
  };
  const letCheckFinish = async (held) => {
    await held.asked;
    await driver.until(`const b = ${buttonIn(q("about-update"), "Checking…")}; return b && b.disabled`);
    held.answer();
    await driver.until(`const b = ${buttonIn(q("about-update"), "Check now")}; return b && !b.disabled`);
  };

  // xdg-open runs detached: its line can come after the page moved on.
  const opened = async (pattern, boundMs = 30_000) => {
    const deadline = Date.now() + boundMs;
    for (;;) {
      const lines = existsSync(join(work, "opened.log")) ? readFileSync(join(work, "opened.log"), "utf8").split("\n") : [];
      if (lines.some((line) => pattern.test(line))) return;
      if (Date.now() > deadline) throw new Error(`nothing matching ${pattern} opened within ${boundMs} ms: ${JSON.stringify(lines)}`);
      await delay(20);
    }
  };

  const releaseInstall = async ({ version, packagePath, key, length }) => {
    const signature = await sign(key, packagePath.slice(1), version);
    const releaseFeed = feed.offer(RELEASE_FEED_PATH, version, packagePath, signature, { hold: true });
    const cuts = [Math.floor(packageBody.length / 3), Math.floor((packageBody.length * 2) / 3)];
    const download = feed.heldPackage(packagePath, packageBody, cuts, { length });
    await recordRow("release-build-row");
    await recordDeliveries();
    const row = q("release-build-row");
    await click(buttonIn(row, "Install"));
    await releaseFeed.asked;
    await waitText("release-build-row", "Checking the release branch's latest build…");
    assert.equal(await driver.execute(`return ${buttonIn(row, "Installing…")}.disabled`), true);
    releaseFeed.answer();
    await download.asked;
    await waitText("release-build-row", `Found vostrel ${version}.`);
    const total = (packageBody.length / 1e6).toFixed(1);
    const shown = (mb) => (length ? `Downloading vostrel ${version}: ${mb} of ${total} MB` : `Downloading vostrel ${version}: ${mb} MB`);
    download.open(0);
    const [first, second] = cuts.map((cut) => (cut / 1e6).toFixed(1));
    await waitText("release-build-row", shown(first));
    if (!length) await shoot("app-update", "staff-rows-downloading-no-length");
    else await shoot("app-update", "staff-rows-downloading");
    download.open(1);
    await waitText("release-build-row", shown(second));
    download.open(2);
    await waitText("release-build-row", `vostrel ${version} is installed. Restart to use it.`);

    const log = await driver.execute("return window.__rowLog");
    const downloading = log.filter((e) => e.text.startsWith(`Downloading vostrel ${version}: `));
    const figures = downloading.map((e) => Number(e.text.match(/: ([\d.]+) /)[1]));
    assert.deepEqual(figures, [...figures].sort((a, b) => a - b), "the running total only grows");
    assert.ok(figures.includes(Number(first)) && figures.includes(Number(second)), JSON.stringify(log));
    for (const entry of downloading) {
      assert.equal(entry.text, shown(entry.text.match(/: ([\d.]+) /)[1]));
      assert.ok(entry.bar, "a progress bar while downloading");
      assert.equal(entry.max, length ? String(packageBody.length) : null, "no maximum without a length");
    }
    const progress = await driver.execute("return window.__progress");
    assert.deepEqual(progress[0], { kind: "found", version });
    assert.deepEqual(progress[progress.length - 1], { kind: "installing" });
    const chunks = progress.slice(1, -1);
    assert.ok(chunks.every((m) => m.kind === "downloading" && m.total === (length ? packageBody.length : null)));
    assert.equal(chunks[chunks.length - 1].downloaded, packageBody.length);
    assert.equal(await driver.execute(`return ${row}.querySelector('[role="progressbar"]')`), null);
    assert.equal(await driver.execute(`return ${buttonIn(row, "Restart")}?.disabled`), false);
  };

  it("shows the update from the feed in the inbox and About, then the staff release-branch installs", async (t) => {
    const began = Date.now();
    const step = (what) => console.log(`${((Date.now() - began) / 1000).toFixed(1)} s: ${what}`);
    if (missing.length > 0) {
      assert.ok(!everyTestMustRun, `missing ${missing.join(", ")}, and every test must run`);
      return t.skip(`missing ${missing.join(", ")}`);
    }
    // The last run recorded 0.2.4, so this start of 0.2.5 is an update that just happened.
    mkdirSync(join(env.XDG_DATA_HOME, "com.kelvaran.vostrel"), { recursive: true });
    writeFileSync(join(env.XDG_DATA_HOME, "com.kelvaran.vostrel", "app-update.json"), JSON.stringify({ last_version: "0.2.4", last_checked: null }));
    const regular = feed.offer(FEED_PATH, "0.2.6", "/regular.tar.gz", await sign(trust.updateKey, "regular.tar.gz", "0.2.6"), { hold: true });
    feed.servePackage("/regular.tar.gz", packageBody);

    driver = await WebDriver.start(exe, { env });
    await untilLong(`return ${q("inbox-link")}`);
    step("the app shows its page");
    await openScreen("inbox");

    // The start after an update: the card of kind updated, first in the queue; Dismiss takes it away.
    await driver.until(`return ${q("app-update-card")}?.dataset.kind === "updated"`);
    const queue = await driver.execute(`const first = document.querySelector('[aria-label="Queue"] > section'); return { label: first.getAttribute("aria-label"), text: first.innerText }`);
    assert.equal(queue.label, "This app");
    assert.match(queue.text, /^This app\s+vostrel on this computer[\s\S]*Updated to vostrel 0\.2\.5/);
    // The badge counts the engine's inbox too: read it once that has loaded.
    await driver.until(`return !document.querySelector('section[aria-label="Inbox"]').innerText.includes("Loading…")`);
    const badge = Number(await textOf("inbox-badge"));
    await shoot("app-update-card", "card-updated");
    const trayFrom = trayHost.lines.length;
    await click(buttonIn(q("app-update-card"), "Dismiss"));
    await driver.until(`return !document.querySelector('[aria-label="This app"]')`);
    assert.equal(Number(await textOf("inbox-badge")), badge - 1);
    const trayTitle = (count) => (count === 0 ? "" : String(count));
    const lower = await within(trayHost.next((l) => l.properties?.Title === trayTitle(badge - 1), trayFrom), "the tray count after the dismissal");

    // The background check meets the held feed, which now offers 0.2.6: installed, the card says so.
    await regular.asked;
    step("the background check asks the feed");
    regular.answer();
    await driver.until(`return ${q("app-update-card")}?.dataset.kind === "pending"`);
    step("the card shows the install");
    assert.equal(Number(await textOf("inbox-badge")), badge);
    await within(trayHost.next((l) => l.properties?.Title === trayTitle(badge), trayHost.lines.indexOf(lower) + 1), "the tray count with the install");
    assert.match(await textOf("app-update-card"), /vostrel 0\.2\.6 is installed\s+It starts the next time vostrel opens; restart whenever suits you\./);
    assert.equal(feed.count("/regular.tar.gz"), 1);
    assert.deepEqual([...new Set(feed.tunnels)], [`${FEED_HOST}:443`]);
    await shoot("app-update-card", "card-pending");
    await shoot("app-update-card", "inbox-pending", { window: true });
    step("the tray follows; screenshots taken");
    await click(buttonIn(q("app-update-card"), "What's new"));
    await opened(/^https:\/\/[^/]+\/vostrel\/changelog\/#0\.2\.6$/);
    step("\"What's new\" opened");

    // About, for everybody: the installed version and its restart; no staff rows yet.
    await openScreen("settings");
    await waitText("about-update", "vostrel 0.2.6 is installed");
    assert.match(await textOf("about"), /About\s+vostrel 0\.2\.5/);
    assert.match(await textOf("about-update"), /It starts the next time vostrel opens\.\s+Restart to update/);
    assert.equal(await driver.execute(`return ${q("app-update")}`), null);
    await shoot("about", "about-pending");
    step("the install is pending");

    // Nothing newer from now on; the card's restart starts the swapped-in copy.
    const checked = feed.count(FEED_PATH);
    let held = await holdNextCheck();
    await openScreen("inbox");
    await driver.until(`return ${q("app-update-card")}?.dataset.kind === "pending"`);
    await followRestart(() => click(buttonIn(q("app-update-card"), "Restart to update")));
    assert.ok(!readdirSync(join(work, "installed")).some((n) => n.includes(".update-")), "no unpack folder left");

    step("restarted");
    // The restarted app: no card; its check and "Check now" meet a feed with nothing newer.
    await openScreen("settings");
    await letCheckFinish(held);
    await waitText("about-update", "Last checked just now");
    assert.match(await textOf("about-update"), /^Version 0\.2\.5/);
    await click(buttonIn(q("about-update"), "Check now"));
    await waitText("about", "This is the latest version.");
    assert.equal(feed.count(FEED_PATH), checked + 2);
    await shoot("about", "about-latest");
    step("checked");

    // The engine now reports staff: the settings screen shows the staff rows when it is shown again.
    const control = JSON.parse(readFileSync(join(env.HOME, ".vostrel", "standin-control.json"), "utf8"));
    const patched = await fetch(`http://127.0.0.1:${control.port}/world`, {
      method: "PATCH",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ debug: { staff: true, enabled: true } }),
    });
    assert.equal(patched.status, 200);
    await openScreen("inbox");
    await driver.until(`return !${q("about")}`);
    assert.equal(await driver.execute(`return ${q("app-update-card")}`), null);
    await openScreen("settings");
    await driver.until(`return ${q("release-build-row")}`);
    await shoot("app-update", "staff-rows");
    // The staff "Update" asks the regular feed too, which has nothing newer.
    const asked = feed.count(FEED_PATH);
    await click(buttonIn(q("app-update-row"), "Update"));
    await waitText("app-update-row", "This is the latest build.");
    assert.equal(feed.count(FEED_PATH), asked + 1);

    await releaseInstall({ version: RELEASE_1, packagePath: "/release-1.tar.gz", key: trust.releaseKey, length: true });
    await shoot("app-update", "staff-rows-installed");
    await shoot("app-update", "settings-staff-installed", { window: true });
    step("the first release-branch build is installed");

    // The staff row's restart; the next release-branch build comes without a length.
    held = await holdNextCheck();
    await followRestart(() => click(buttonIn(q("release-build-row"), "Restart")));
    await openScreen("settings");
    await letCheckFinish(held);
    await driver.until(`return ${q("release-build-row")}`);

    // A package the feed names but can't serve: the updater's status text comes wholly in backquotes,
    // and the alert shows it, not an empty "Could not install: ".
    feed.offer(RELEASE_FEED_PATH, RELEASE_2, "/missing.tar.gz", await sign(trust.releaseKey, "missing.tar.gz", RELEASE_2));
    await click(buttonIn(q("release-build-row"), "Install"));
    await driver.until(`return ${buttonIn(q("release-build-row"), "Install")}?.disabled === false && ${q("release-build-row")}.querySelector('[role="alert"]')`);
    assert.equal(
      await driver.execute(`return ${q("release-build-row")}.querySelector('[role="alert"]').textContent`),
      "Could not install: Download request failed with status: 404 Not Found.",
    );
    assert.equal(feed.count("/missing.tar.gz"), 1);
    await shoot("app-update", "staff-rows-failed");
    await releaseInstall({ version: RELEASE_2, packagePath: "/release-2.tar.gz", key: trust.releaseKey, length: false });
    step("the second release-branch build is installed");
    // The window was in view all along, so no install was announced by a notification.
    assert.deepEqual(notifications.lines.filter((l) => l.notify), []);
  });
});
