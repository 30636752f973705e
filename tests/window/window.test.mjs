// The real window under Xvfb with a private session bus (run by CTest as
// `xvfb-run -a dbus-run-session -- node --test window.test.mjs`), driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { promisify } from "node:util";
import { JsonLines, WebDriver } from "./harness.mjs";

const windowApp = process.env.VOSTREL_WINDOW_APP;
const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const standins = process.env.VOSTREL_BUS_STANDINS;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const refusal = (cmd) => `${cmd} not allowed: window main holds no permission for it`;
// As in scripts/test and CI: a test that can't run here fails instead of skipping.
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";

// The X windows on the test display with their titles (WM_NAME), as xwininfo lists them.
async function xWindowTitles() {
  const { stdout } = await promisify(execFile)(process.env.VOSTREL_XWININFO ?? "xwininfo", ["-root", "-tree"]);
  return [...stdout.matchAll(/^\s*0x[0-9a-f]+ "(.*)": /gm)].map((m) => m[1]);
}

// Waits, within a bound, for a window titled `title` on the test display.
async function xWindowShown(title, boundMs = 30_000) {
  const deadline = Date.now() + boundMs;
  for (;;) {
    const titles = await xWindowTitles();
    if (titles.includes(title)) return;
    if (Date.now() > deadline) throw new Error(`no window "${title}" within ${boundMs} ms; windows: ${JSON.stringify(titles)}`);
    await delay(20);
  }
}

// A loopback server standing for any other origin; it records what it was asked for.
async function foreignServer(body) {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "content-type": "text/html" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, requests, origin: `http://127.0.0.1:${server.address().port}` };
}

function homeEnv() {
  const home = mkdtempSync(join(tmpdir(), "vostrel-window-"));
  return { HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), VOSTREL_HOME: join(home, "vostrel") };
}

describe("the window with the test page", () => {
  let trayHost, notifications, allowed, refused, driver;

  before(async () => {
    trayHost = new JsonLines(standins, ["tray-host"]);
    notifications = new JsonLines(standins, ["notifications"]);
    await trayHost.next((l) => l.ready);
    await notifications.next((l) => l.ready);
    allowed = await foreignServer(`<!doctype html><title>foreign</title><p>foreign page</p>`);
    refused = await foreignServer(`<!doctype html><title>refused</title>`);
    driver = await WebDriver.start(windowApp, {
      env: { ...homeEnv(), VOSTREL_TEST_FOREIGN_ORIGIN: allowed.origin },
    });
    await driver.until("return window.t");
  });

  after(async () => {
    await driver?.quit();
    await trayHost?.stop();
    await notifications?.stop();
    allowed?.server.close();
    refused?.server.close();
  });

  const call = (cmd, args) =>
    driver.executeAsync(
      `const done = arguments[2];
       window.t.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err }));`,
      [cmd, args ?? {}],
    );
  const post = (message) =>
    driver.executeAsync(
      `const done = arguments[1]; window.t.post(arguments[0]).then(done, (e) => done({ rejected: String(e) }));`,
      [message],
    );

  it("loads the page from the app scheme with its script, stylesheet and policy header", async () => {
    assert.equal(await driver.url(), "vostrel://localhost/index.html");
    const page = await driver.executeAsync(`
      const done = arguments[0];
      fetch("/index.html").then((r) => done({
        title: document.title,
        background: getComputedStyle(document.body).backgroundColor,
        type: r.headers.get("content-type"),
        policy: r.headers.get("content-security-policy"),
      }));`);
    assert.equal(page.title, "window test page");
    assert.equal(page.background, "rgb(12, 34, 56)");
    assert.equal(page.type, "text/html");
    assert.match(page.policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http:\/\/ipc\.localhost http:\/\/127\.0\.0\.1:\* ws:\/\/127\.0\.0\.1:\*; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
  });

  it("blocks the page's inline script by its content-security policy, all but the start-up script it hashes", async () => {
    assert.equal(await driver.execute("return window.startupRan"), true);
    assert.equal(await driver.execute("return window.inlineRan === undefined"), true);
    // One added now, with the page's violation listener in place, shows the policy is what stops it.
    await driver.execute(`
      const script = document.createElement("script");
      script.textContent = "window.injected = true";
      document.body.append(script);`);
    await driver.until(`return window.t.violations.length > 0`);
    assert.equal(await driver.execute("return window.injected === undefined"), true);
    assert.ok((await driver.execute("return window.t.violations")).some((d) => d.startsWith("script-src")));
  });

  it("answers invoke round trips with the answer or the plain failure text", async () => {
    assert.deepEqual(await call("echo", { b: 1, a: "zü", list: [1, null] }), { ok: { b: 1, a: "zü", list: [1, null] } });
    assert.deepEqual(await call("fail", { text: "engine starting: wait" }), { err: "engine starting: wait" });
    assert.deepEqual(await call("set_inbox_coun", {}), { err: "Command set_inbox_coun not found" });
    assert.deepEqual(await call("set_inbox_count", { count: "3" }), {
      err: 'invalid args `count` for command `set_inbox_count`: invalid type: string "3", expected u32',
    });
    assert.deepEqual(await call("set_inbox_count", { count: -1 }), {
      err: "invalid args `count` for command `set_inbox_count`: invalid value: integer `-1`, expected u32",
    });
    assert.deepEqual(await call("never"), { err: "never ended without an answer" });
  });

  it("answers malformed and oversized calls with a clear text and keeps working", async () => {
    const cases = [
      [5, { err: "malformed call: expected an object {cmd, args}" }],
      [{ args: {} }, { err: "malformed call: cmd must be a string" }],
      [{ cmd: 5 }, { err: "malformed call: cmd must be a string" }],
      [{ cmd: "echo", args: [1] }, { err: "malformed call of echo: args must be an object" }],
    ];
    for (const [message, answer] of cases) assert.deepEqual(await post(message), answer, JSON.stringify(message));
    const big = await driver.executeAsync(`
      const done = arguments[0];
      window.t.post({ cmd: "echo", args: { data: "x".repeat(17 * 1024 * 1024) } }).then(done, (e) => done({ rejected: String(e) }));`);
    assert.match(big.err, /^call refused: \d+ bytes is more than the limit of 16777216$/);
    assert.deepEqual(await call("echo", { still: "alive" }), { ok: { still: "alive" } });
  });

  it("delivers channel events from a worker thread in order", async () => {
    const result = await driver.executeAsync(`
      const done = arguments[0];
      const seen = [];
      const count = 5000;
      let answer;
      const channel = new window.t.Channel((event) => {
        seen.push(event.n);
        if (seen.length === count && answer) done({ seen, answer });
      });
      window.t.invoke("burst", { channel, count }).then((a) => {
        answer = a;
        if (seen.length === count) done({ seen, answer });
      });`);
    assert.deepEqual(result.answer, { sent: 5000 });
    assert.deepEqual(result.seen, Array.from({ length: 5000 }, (_, i) => i));
  });

  it("refuses facility commands outside the permission set, and answers those the page uses", async () => {
    for (const cmd of ["plugin:dialog|message", "plugin:dialog|save", "plugin:window|set_size", "plugin:updater|check", "plugin:clipboard-manager|read_text", "plugin:webview|create_webview_window"])
      assert.deepEqual(await call(cmd), { err: refusal(cmd) }, cmd);
    assert.deepEqual(await call("plugin:notification|is_permission_granted"), { ok: true });
    assert.deepEqual(await call("plugin:notification|request_permission"), { ok: "granted" });
    assert.deepEqual(await call("plugin:event|listen", { event: "app-update" }), { ok: null });
    assert.deepEqual(await call("plugin:event|emit", { event: "app-update", payload: { version: "9.9.9" } }), { ok: null });
    await driver.until(`return window.t.events.find((e) => e.event === "app-update")`);
    assert.deepEqual(await driver.execute("return window.t.events"), [{ event: "app-update", payload: { version: "9.9.9" } }]);
    assert.deepEqual(await call("plugin:event|unlisten", { event: "app-update" }), { ok: null });
  });

  it("shows a notification through the session bus with the body markup-escaped", async () => {
    const from = notifications.lines.length;
    assert.deepEqual(await call("plugin:notification|notify", { title: "Agent waits", body: "<b>fix & test</b>" }), { ok: null });
    const line = await notifications.next((l) => l.notify, from);
    assert.deepEqual(line.notify, { app: "vostrel", summary: "Agent waits", body: "&lt;b&gt;fix &amp; test&lt;/b&gt;" });
  });

  it("keeps a tray item whose texts follow set_inbox_count and whose Activate shows the window", async () => {
    await trayHost.next((l) => l.registered);
    const first = await trayHost.next((l) => l.properties);
    assert.equal(first.properties.Id, "inbox");
    assert.equal(first.properties.Title, "");
    assert.deepEqual(first.properties.ToolTip, { title: "vostrel", text: "" });
    assert.equal(first.properties.Menu, "/NO_DBUSMENU");
    assert.ok(first.properties.IconPixmap.some((p) => p.size === 32 && p.bytes === 32 * 32 * 4));

    const texts = [
      [3, "3", "vostrel: 3 items need you"],
      [1, "1", "vostrel: 1 item needs you"],
      [1000, "1000", "vostrel: 1000 items need you"],
      [0, "", "vostrel: nothing needs you"],
    ];
    for (const [count, title, tooltip] of texts) {
      const from = trayHost.lines.length;
      assert.deepEqual(await call("set_inbox_count", { count }), { ok: null });
      const seen = await trayHost.next((l) => l.why === "NewToolTip" && l.properties.ToolTip.title === tooltip, from);
      assert.equal(seen.properties.Title, title);
    }

    const shown = (await call("shown_count")).ok;
    for (const command of ["secondary-activate", "context-menu"]) {
      const from = trayHost.lines.length;
      trayHost.send(command);
      await trayHost.next((l) => l.called || l.error, from);
    }
    assert.equal((await call("shown_count")).ok, shown, "only a left click shows the window");
    const from = trayHost.lines.length;
    trayHost.send("activate");
    assert.ok((await trayHost.next((l) => l.called || l.error, from)).called);
    assert.equal((await call("shown_count")).ok, shown + 1);
    assert.equal(await driver.execute("return document.visibilityState"), "visible");
  });

  it("drops channel events meant for a page that has reloaded, and answers its pending calls", async () => {
    await call("drip", { channel: { __channel__: 1 } });
    await driver.executeAsync(`const done = arguments[0]; window.t.invoke("hold").catch(() => {}); done(true);`);
    await driver.command("POST", "/refresh", {});
    await driver.until("return window.t");
    const result = await driver.executeAsync(`
      const done = arguments[0];
      const stale = [];
      const channel = new window.t.Channel((e) => stale.push(e));
      (async () => {
        const sent = await window.t.invoke("drip_stop");
        const released = await window.t.invoke("release_hold");
        await window.t.invoke("echo", {});
        done({ id: channel.id, sent, released, stale: stale.length });
      })();`);
    assert.equal(result.id, 1, "the new page reuses channel id 1");
    assert.ok(result.sent > 0);
    assert.equal(result.released, true);
    assert.equal(result.stale, 0);
  });

  it("refuses navigation, frames and new windows to other origins", async () => {
    await driver.execute(`location.href = arguments[0] + "/away"`, [refused.origin]);
    await driver.execute(`
      const frame = document.createElement("iframe");
      frame.src = arguments[0] + "/frame";
      document.body.append(frame);
      window.open(arguments[0] + "/popup");`, [refused.origin]);
    // An app round trip after the attempts: the page is still ours and nothing reached the other origin.
    assert.deepEqual(await call("echo", { after: "refusals" }), { ok: { after: "refusals" } });
    assert.equal(await driver.url(), "vostrel://localhost/index.html");
    assert.deepEqual(refused.requests, []);
  });

  it("writes and reads the clipboard on the main thread and from a worker", async () => {
    assert.deepEqual(await call("clipboard_copy", { text: "copied ü" }), { ok: null });
    assert.deepEqual(await call("clipboard_paste"), { ok: "copied ü" });
    assert.deepEqual(await call("clipboard_paste_from_worker"), { ok: "copied ü" });
    // The view commands through the real command table: the paste is answered by the clipboard's callback.
    assert.deepEqual(await call("pty_view_copy", { text: "line\r\nü" }), { ok: null });
    assert.deepEqual(await call("pty_view_paste"), { ok: "line\r\nü" });
  });

  it("lets a page of another origin call nothing", async () => {
    await driver.navigate(`${allowed.origin}/page`);
    assert.equal(await driver.url(), `${allowed.origin}/page`);
    for (const cmd of ["echo", "set_inbox_count", "plugin:event|listen", "plugin:notification|notify"]) {
      const answer = await driver.executeAsync(
        `const done = arguments[1];
         window.webkit.messageHandlers.vostrel.postMessage({ cmd: arguments[0], args: { count: 1, event: "app-update" } }).then(done, (e) => done({ rejected: String(e) }));`,
        [cmd],
      );
      assert.deepEqual(answer, { err: refusal(cmd) }, cmd);
    }
    await driver.navigate("vostrel://localhost/index.html");
    await driver.until("return window.t");
    assert.deepEqual(await call("echo", { back: true }), { ok: { back: true } });
  });
});

describe("a folder picker and a restart", () => {
  it("keeps answering calls while the folder picker is open", async () => {
    const driver = await WebDriver.start(windowApp, { env: homeEnv() });
    try {
      await driver.until("return window.t");
      await driver.execute(`window.picked = window.t.invoke("plugin:dialog|open", { directory: true, multiple: false, title: "Choose a repository" }).then((ok) => ({ ok }), (err) => ({ err }));`);
      // With no portal on the test bus, the picker is GTK's own dialog: a window of its own with the title.
      await xWindowShown("Choose a repository");
      assert.deepEqual(
        await driver.executeAsync(`const done = arguments[0]; window.t.invoke("echo", { during: "dialog" }).then(done);`),
        { during: "dialog" },
      );
      assert.ok((await xWindowTitles()).includes("Choose a repository"), "the picker is still open");
    } finally {
      await driver.quit();
    }
  });

  it("restarts as the same executable with the same arguments and ends the old process with 0", async () => {
    const driver = await WebDriver.start(windowApp, { args: ["--keep-me"], env: homeEnv() });
    let restarted;
    try {
      await driver.until("return window.t");
      const first = await driver.app.next((l) => l.started);
      const second = driver.app.next((l) => l.started && l.pid !== first.pid);
      // The app may be gone before the driver hears back.
      await driver.execute(`window.t.invoke("app_restart"); return true;`).catch(() => {});
      assert.deepEqual(await driver.app.exited, { code: 0, signal: null });
      restarted = await second;
      assert.deepEqual(restarted.args, first.args);
      assert.deepEqual(first.args, ["--keep-me", "--automation"]);
    } finally {
      if (restarted) process.kill(restarted.pid, "SIGTERM");
      await driver.quit();
    }
  });
});

describe("web storage", () => {
  it("persists across restarts in the app data folder", async () => {
    const env = homeEnv();
    let driver = await WebDriver.start(windowApp, { env });
    try {
      await driver.until("return window.t");
      await driver.execute(`localStorage.setItem("vostrel.theme", "dark")`);
    } finally {
      await driver.quit();
    }
    assert.ok(existsSync(join(env.XDG_DATA_HOME, "com.kelvaran.vostrel", "webview")));
    driver = await WebDriver.start(windowApp, { env });
    try {
      await driver.until("return window.t");
      assert.equal(await driver.execute(`return localStorage.getItem("vostrel.theme")`), "dark");
    } finally {
      await driver.quit();
    }
  });
});

describe("the session bus", () => {
  it("registers the tray item with a tray host that appears after the app", async () => {
    const app = new JsonLines(windowApp, [], { env: { ...process.env, ...homeEnv() } });
    let trayHost;
    try {
      await app.next((l) => l.mark === "painted");
      trayHost = new JsonLines(standins, ["tray-host"]);
      const first = await trayHost.next((l) => l.properties);
      assert.equal(first.properties.Id, "inbox");
      assert.deepEqual(first.properties.ToolTip, { title: "vostrel", text: "" });
    } finally {
      await trayHost?.stop();
      await app.stop();
    }
  });

  // SIGHUP is a session's logout.
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    it(`runs the exit hook once when the session ends the app with ${signal}`, async () => {
      const app = new JsonLines(windowApp, [], { env: { ...process.env, ...homeEnv() } });
      await app.next((l) => l.mark === "painted");
      app.child.kill(signal);
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      await app.closed;
      assert.equal(app.lines.filter((l) => l.exit).length, 1);
    });
  }

  it("ends start-up with the failure when there is no session bus for the tray icon", async () => {
    const app = new JsonLines(windowApp, [], {
      env: { ...process.env, ...homeEnv(), DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", NO_AT_BRIDGE: "1" },
    });
    const { code } = await app.exited;
    assert.equal(code, 1);
    assert.match(app.stderr, /^vostrel: setup failed: the tray icon needs a session bus: /m);
  });
});

describe("the window with the real page", () => {
  it("loads the page from the app scheme and takes a screenshot", async (t) => {
    if (!desktopApp) {
      assert.ok(!everyTestMustRun, "VOSTREL_DESKTOP_APP is not set, and every test must run");
      return t.skip("VOSTREL_DESKTOP_APP is not set");
    }
    const driver = await WebDriver.start(desktopApp, { env: homeEnv() });
    try {
      assert.equal(await driver.url(), "vostrel://localhost/index.html");
      await driver.until("return document.querySelector('#root')?.childElementCount > 0");
      assert.equal(await driver.execute("return document.title"), "vostrel");
      const png = await driver.screenshot();
      assert.equal(png.subarray(1, 4).toString(), "PNG");
      assert.equal(png.readUInt32BE(16), 1280);
      assert.equal(png.readUInt32BE(20), 800);
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, "real-page.png"), png);
    } finally {
      await driver.quit();
    }
  });
});

const standinBin = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "standin-engine", "bin");
const hasStandin = existsSync(join(standinBin, "..", "dist", "cli.js"));
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;

describe("a shell in the real window's Terminal panel", () => {
  it("opens, takes typing and shows the shell's answer", async (t) => {
    if (!desktopApp || !hasStandin || !hasTmux) {
      assert.ok(!everyTestMustRun, "needs the app, a built stand-in engine and tmux, and every test must run");
      return t.skip("needs the app, a built stand-in engine and tmux");
    }
    const env = {
      ...homeEnv(),
      PATH: `${standinBin}:${process.env.PATH}`,
      VOSTREL_STANDIN_TMUX: "1",
      SHELL: "/bin/sh",
    };
    const driver = await WebDriver.start(desktopApp, { env });
    try {
      const status = await driver.executeAsync(
        `const done = arguments[0];
         window.webkit.messageHandlers.vostrel.postMessage({ cmd: "pty_view_status", args: {} }).then(done, () => done(null));`,
      );
      if (status?.ok?.kind !== "ready") {
        const why = `this build has no terminal views (pty_view_status answered ${JSON.stringify(status)})`;
        assert.ok(!everyTestMustRun, `${why}, and every test must run`);
        return t.skip(why);
      }
      await driver.until(`return document.querySelector('[data-testid="terminal-toggle"]')?.disabled === false`);
      await driver.execute(`document.querySelector('[data-testid="terminal-toggle"]').click()`);
      const renderer = await driver.until(
        `const host = document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"]');
         return host?.dataset.renderer;`,
      );
      assert.ok(renderer === "dom" || renderer === "webgl", renderer);
      // Everything the native side delivers to the page, to tell a page that never got the output from a
      // renderer that didn't draw it.
      await driver.execute(
        `const deliver = window.__vostrel_deliver; window.__delivered = [];
         window.__vostrel_deliver = (batch) => { window.__delivered.push(batch); deliver(batch); };`,
      );
      const box = await driver.command("POST", "/element", { using: "css selector", value: '[data-testid="terminal-panel"] .xterm-helper-textarea' });
      const element = Object.values(box)[0];
      await driver.command("POST", `/element/${element}/value`, { text: "echo vostrel-$((6*7))\uE007" });
      if (renderer === "dom") {
        await driver.until(`return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"] .xterm-rows')?.textContent.includes("vostrel-42")`);
      }
      const target = await driver.execute(`return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"]').dataset.target`);
      const { pid } = JSON.parse(readFileSync(join(env.HOME, ".vostrel", "daemon.json"), "utf8"));
      let screen = "";
      for (let tries = 0; tries < 200 && !screen.includes("vostrel-42"); tries++) {
        screen = spawnSync("tmux", ["-L", `vostrel-standin-${pid}`, "capture-pane", "-p", "-t", target], { encoding: "utf8" }).stdout;
        if (!screen.includes("vostrel-42")) await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.match(screen, /vostrel-42/);
      await driver.until(
        `return window.__delivered.flatMap((batch) => JSON.parse(batch))
           .some((m) => m.event?.kind === "data" && atob(m.event.data).includes("vostrel-42"));`,
      );
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `terminal-panel-${renderer}.png`), await driver.screenshot());
    } finally {
      await driver.quit();
      try {
        const { pid } = JSON.parse(readFileSync(join(env.HOME, ".vostrel", "daemon.json"), "utf8"));
        process.kill(pid, "SIGTERM");
      } catch {
        // The daemon ended with the app already.
      }
    }
  });
});
