// The real app with the real page and the stand-in engine, under Xvfb with a private session bus (run by CTest
// as `xvfb-run -a dbus-run-session -- node --test notify.test.mjs`): what the inbox posts as desktop
// notifications and shows in the tray, and screenshots of the inbox and new-session screens in both themes.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { JsonLines, WebDriver } from "./harness.mjs";
import { shoot as saveShot, useTheme as useThemeSwitch } from "./page.mjs";
import { demoWorld, hasStandin } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const standins = process.env.VOSTREL_BUS_STANDINS;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [
  !desktopApp && "VOSTREL_DESKTOP_APP",
  !standins && "VOSTREL_BUS_STANDINS",
  !hasStandin && "a built stand-in engine (npm run build in standin-engine)",
].filter(Boolean);

const PR_READY_BODY = ": every milestone passed and nothing is running. Review its changes and open the PR.";

// The engine's own answer and its control listener, both found in the private HOME the app started it in.
class Engine {
  constructor(home) {
    this.home = home;
  }

  async api(method, path, body) {
    const { port, token } = JSON.parse(readFileSync(join(this.home, ".vostrel", "daemon.json"), "utf8"));
    const answer = await fetch(`http://127.0.0.1:${port}/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, ...(body === undefined ? {} : { "content-type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
    return answer.json();
  }

  async control(method, path, body) {
    const { port } = JSON.parse(readFileSync(join(this.home, ".vostrel", "standin-control.json"), "utf8"));
    const answer = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(answer.ok, `control ${method} ${path}: ${answer.status}`);
    return answer.json();
  }

  stop() {
    try {
      const { pid } = JSON.parse(readFileSync(join(this.home, ".vostrel", "daemon.json"), "utf8"));
      process.kill(pid, "SIGTERM");
    } catch {
      // Gone with the app already.
    }
  }
}

// The real app in a private HOME with the stand-in engine's demo world, which the app starts as its engine.
async function startApp() {
  const world = demoWorld("vostrel-notify-", { VOSTREL_STANDIN_TMUX: "0" });
  const home = world.home;
  const driver = await WebDriver.start(desktopApp, {
    env: world.env,
  });
  return { driver, engine: new Engine(home) };
}

describe("inbox notifications and the tray count in the real window", () => {
  let trayHost, notifications, driver, engine;
  // An item the engine adds to the inbox, announced on the stream with `inbox.added`.
  const addItem = (kind, agent, workspace, reason) =>
    engine.control("POST", "/world/inbox", { kind, agent_id: agent, workspace_id: workspace, reason });
  const notified = (from = 0) => notifications.lines.slice(from).filter((l) => l.notify).map((l) => l.notify);
  // The tray's title after the page sent `count`: one NewToolTip per set_inbox_count.
  const trayShows = (count, from) =>
    trayHost.next((l) => l.why === "NewToolTip" && l.properties.Title === (count === 0 ? "" : String(count)), from);

  before(async () => {
    if (missing.length > 0) return;
    trayHost = new JsonLines(standins, ["tray-host"]);
    notifications = new JsonLines(standins, ["notifications"]);
    await trayHost.next((l) => l.ready);
    await notifications.next((l) => l.ready);
    ({ driver, engine } = await startApp());
  });

  after(async () => {
    await driver?.quit();
    engine?.stop();
    await trayHost?.stop();
    await notifications?.stop();
  });

  it("posts one notification per new item and per new pull-request event, and the tray follows the inbox", { timeout: 100_000 }, async (t) => {
    if (missing.length > 0) {
      assert.ok(!everyTestMustRun, `every test must run, and this one needs ${missing.join(", ")}`);
      return t.skip(`needs ${missing.join(", ")}`);
    }
    // The first synced look sends the count of what already waits, and posts nothing for it.
    await trayHost.next((l) => l.why === "NewToolTip");
    const waiting = (await engine.api("GET", "/inbox")).length;
    assert.ok(waiting > 1, "the scenario has items waiting");
    await trayShows(waiting, 0);

    // A new item: one notification, its engine text escaped for the notification's markup.
    let from = trayHost.lines.length;
    await addItem("proposed_checks", "wrk-atlas-form", "atlas/login-form", "wants <b>lint</b> & tests");
    await notifications.next((l) => l.notify);
    await trayShows(waiting + 1, from);
    assert.deepEqual(notified(), [
      { app: "vostrel", summary: "Proposed checks", body: "wrk-atlas-form: wants &lt;b&gt;lint&lt;/b&gt; &amp; tests" },
    ]);

    // A session ready for a pull request, then the same event again as a stream would replay it.
    const { id } = await engine.control("POST", "/events", { kind: "session.pr_ready", agent_id: "sup-atlas-docs" });
    const ready = await notifications.next((l) => l.notify?.summary === "Ready for a pull request");
    assert.equal(ready.notify.body, `sup-atlas-docs${PR_READY_BODY}`);
    const replayed = { type: "event", id, kind: "session.pr_ready", payload: {}, agent_id: "sup-atlas-docs", root_id: "sup-atlas-docs" };
    assert.equal((await engine.control("POST", "/streams/push", { message: replayed })).sent, 1);

    // Resolving the item brings the count back and posts nothing.
    from = trayHost.lines.length;
    await engine.api("POST", "/inbox/wrk-atlas-form/decline", {});
    await trayShows(waiting, from);

    // A reloaded page replays the stream from its start: the pull-request event and every waiting item are old.
    from = trayHost.lines.length;
    await driver.command("POST", "/refresh", {});
    await trayShows(waiting, from);

    // A later item posts its own notification, the only one since the pull-request notification.
    const seen = notifications.lines.length;
    await addItem("waiting", "wrk-harbor-cli", "harbor/cli-help", "waiting for input");
    await notifications.next((l) => l.notify, seen);
    assert.deepEqual(notified().map((n) => n.summary), ["Proposed checks", "Ready for a pull request", "Waiting for you"]);
    assert.equal(notified().at(-1).body, "wrk-harbor-cli: waiting for input");
  });
});

// Screenshots of the inbox, an open permission ask and the new-session form, dark and light, in the real
// window: the page as a user sees it, with WebKitGTK's own rendering.
describe("screenshots of the inbox and the new-session screen", () => {
  let driver, engine;

  before(async () => {
    if (missing.length > 0) return;
    ({ driver, engine } = await startApp());
  });

  after(async () => {
    await driver?.quit();
    engine?.stop();
  });

  // Clicks the first element matching `selector` (whose text or accessible name is `name`, when given).
  const click = (selector, name = null) =>
    driver.until(
      `const found = [...document.querySelectorAll(arguments[0])].find((el) => arguments[1] === null ||
         el.textContent.trim() === arguments[1] || el.getAttribute("aria-label") === arguments[1]);
       if (!found) return false;
       found.click();
       return true;`,
      [selector, name],
    );
  const useTheme = (theme) => useThemeSwitch(driver, theme);
  const shoot = (name) => saveShot(driver, join(artifacts, `${name}.png`));

  it("shows the inbox, a permission ask and the new-session screen in the dark and the light theme", { timeout: 100_000 }, async (t) => {
    if (missing.length > 0) {
      assert.ok(!everyTestMustRun, `every test must run, and this one needs ${missing.join(", ")}`);
      return t.skip(`needs ${missing.join(", ")}`);
    }
    for (const theme of ["dark", "light"]) {
      await useTheme(theme);
      await click('[data-testid="inbox-link"]');
      await driver.until(`return document.querySelector("#ask-ask-git-push-main") && !document.querySelector('[data-testid="all-clear"]')`);
      await shoot(`inbox-${theme}`);

      await driver.until(
        `const ask = document.querySelector("#ask-ask-git-push-main");
         const details = ask?.querySelector("details");
         if (!details) return false;
         details.open = true;
         const scope = ask.querySelector('select[aria-label="Approval scope"]');
         if (!scope) return false;
         // React watches the value through the element's own setter.
         Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(scope, "remote");
         scope.dispatchEvent(new Event("change", { bubbles: true }));
         return true;`,
      );
      await shoot(`inbox-permission-ask-${theme}`);

      await click("button", "+ New session");
      await driver.until(`return document.querySelector('form[aria-label="Start a session"]')`);
      await shoot(`new-session-${theme}`);
      await click("button", "Add a project…");
      await driver.until(`return document.querySelector('section[aria-label="Add a project"]')`);
      await shoot(`new-session-add-project-${theme}`);
    }

    // Nothing left: the all-clear card. An inbox.changed event names no item, so the page looks again.
    await engine.control("PATCH", "/world", { inbox: [], permission_asks: [] });
    await engine.control("POST", "/events", { kind: "inbox.changed" });
    for (const theme of ["dark", "light"]) {
      await useTheme(theme);
      await click('[data-testid="inbox-link"]');
      await driver.until(`return document.querySelector('[data-testid="all-clear"]')`);
      await shoot(`inbox-empty-${theme}`);
    }

    // A look that fails: the engine's message with Retry.
    await engine.control("POST", "/faults", {
      path: "/v1/inbox",
      status: 503,
      body: { error: { code: "busy", message: "the inbox is being rebuilt" } },
    });
    await engine.control("POST", "/events", { kind: "inbox.changed" });
    await driver.until(`return document.querySelector('section[aria-label="Inbox"] [role="alert"]')`);
    for (const theme of ["dark", "light"]) {
      await useTheme(theme);
      await shoot(`inbox-error-${theme}`);
    }

    // A page whose first look hangs: Loading….
    await engine.control("POST", "/faults", { path: "/v1/inbox", hang: true });
    await driver.command("POST", "/refresh", {});
    for (const theme of ["dark", "light"]) {
      await useTheme(theme);
      await click('[data-testid="inbox-link"]');
      await driver.until(
        `return [...document.querySelectorAll('section[aria-label="Inbox"] p')].some((p) => p.textContent === "Loading…")`,
      );
      await shoot(`inbox-loading-${theme}`);
    }
    await engine.control("POST", "/reset");

    // No project yet: the welcome panel with the project picker.
    await engine.control("PATCH", "/world", { repos: [] });
    await driver.command("POST", "/refresh", {});
    for (const theme of ["dark", "light"]) {
      await useTheme(theme);
      await click("button", "+ New session");
      await driver.until(`return document.querySelector('section[aria-label="Welcome"]')`);
      await shoot(`new-session-welcome-${theme}`);
    }
  });
});
