// A new user's look at every screen and every onboarding step in the real window (run by CTest under xvfb-run
// and dbus-run-session), in both themes, at the window's first size and at its minimum: no text, title or
// accessible label names a Mac or shows its key symbols, the document itself never scrolls, and a screenshot of
// each lands in the artifacts folder as tour-<screen>-<theme>-<width>x<height>.png.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { finder, showTheme } from "./page.mjs";
import { demoWorld, firstRunWorld, hasStandin, standin, stopDaemon, waitUntil } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine", !hasTmux && "tmux"].filter(Boolean);
const skip = missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}`;

// The window's sizes as the app configures them: its first size and its minimum.
function windowSizes() {
  const config = readFileSync(join(root, "src", "config", "app_config.hpp"), "utf8");
  const found = /kMainWindow\{[^}]*?(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\s*\}/.exec(config);
  assert.ok(found, "app_config.hpp names the main window's sizes");
  const [width, height, minWidth, minHeight] = found.slice(1).map(Number);
  return [
    { width, height },
    { width: minWidth, height: minHeight },
  ];
}
const SIZES = windowSizes();

// What a reader sees or hears on the page: visible text, titles and accessible labels. Words and symbols of a
// Mac build are listed with where they were found.
const MAC_WORDS = `
  const macWords = () => {
    const found = [];
    const bad = /\\bMac\\b|[⌘⌃⌥]/;
    const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && bad.test(node.data) && (visible(parent) || parent.closest(".sr-only"))) found.push("text: " + node.data.trim());
    }
    for (const e of document.body.querySelectorAll("[title], [aria-label], [placeholder], [alt]")) {
      for (const name of ["title", "aria-label", "placeholder", "alt"]) {
        const value = e.getAttribute(name);
        if (value && bad.test(value)) found.push(name + ": " + value);
      }
    }
    return found;
  };`;

// The demo world the app shows with `scripts/run`: the stand-in's default scenario, started by the app,
// with no VOSTREL_HOME (scripts/run sets none).
function tourDemoWorld() {
  const world = demoWorld("vostrel-tour-demo-", { VOSTREL_STANDIN_TMUX: "1" });
  delete world.env.VOSTREL_HOME;
  return { ...world, close() {} };
}

// The app in `world`, with the page helpers every test below uses.
async function openApp(world) {
  const driver = await WebDriver.start(desktopApp, { env: world.env });
  await driver.command("POST", "/timeouts", { script: 60_000 });
  const { until, click } = finder(() => driver);
  const type = async (label, value) => {
    const found = await until(`return find("input, textarea", arguments[0]) ?? [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0])?.control`, [label]);
    await driver.command("POST", `/element/${Object.values(found)[0]}/value`, { text: value });
  };

  // Resizes the window and waits until the page has laid out at that size.
  const resize = async ({ width, height }) => {
    await driver.command("POST", "/window/rect", { width, height });
    return until(`return innerWidth === arguments[0] && innerHeight === arguments[1] && { width: innerWidth, height: innerHeight }`, [width, height]);
  };

  // One screen at every size and in both themes: the checks, then the screenshot. `ready` (a function body)
  // holds once the screen has drawn what it shows.
  const look = async (name, ready) => {
    mkdirSync(artifacts, { recursive: true });
    const theme = await driver.execute(`return document.documentElement.getAttribute("data-theme")`);
    const problems = [];
    try {
      for (const size of SIZES) {
        await resize(size);
        for (const shade of ["dark", "light"]) {
          await until(ready);
          // Set once the screen has settled: the page applies the stored theme again as it starts.
          await showTheme(driver, shade);
          const seen = await driver.execute(`${MAC_WORDS}
            const scroller = document.scrollingElement ?? document.documentElement;
            return { mac: macWords(), scrollHeight: scroller.scrollHeight, scrollTop: scroller.scrollTop, height: innerHeight };`);
          const where = `${name}, ${shade}, ${size.width}x${size.height}`;
          if (seen.mac.length > 0) problems.push(`${where}: Mac words or keys: ${seen.mac.join(" | ")}`);
          if (seen.scrollHeight !== seen.height || seen.scrollTop !== 0) {
            problems.push(`${where}: the document scrolls (scroll height ${seen.scrollHeight}, top ${seen.scrollTop}, window ${seen.height})`);
          }
          writeFileSync(join(artifacts, `tour-${name}-${shade}-${size.width}x${size.height}.png`), await driver.screenshot());
          const shown = await driver.execute(`return document.documentElement.getAttribute("data-theme")`);
          assert.equal(shown, shade, `${where}: the screenshot shows the ${shade} theme`);
        }
      }
    } finally {
      await driver.execute(
        `if (arguments[0] === null) document.documentElement.removeAttribute("data-theme");
         else document.documentElement.setAttribute("data-theme", arguments[0]);`,
        [theme],
      );
      await resize(SIZES[0]);
    }
    return problems;
  };

  return { driver, until, click, type, look, button: (name, within) => click("button", name, within) };
}

async function closeApp(app, world) {
  await app?.driver.quit();
  if (world) await stopDaemon(world.home);
  world?.close();
  if (world) rmSync(world.home, { recursive: true, force: true });
}

// No visible "Loading…" or "Checking…": what the screen shows has come in.
const SETTLED = `[...document.querySelectorAll("body *")].every((e) => !/^(Loading|Checking)…$/.test(e.textContent.trim()) || e.getClientRects().length === 0)`;
const shows = (selector) => `return document.querySelector(${JSON.stringify(selector)}) && ${SETTLED}`;

describe("every screen of the demo world, at each size and in both themes", { skip }, () => {
  let world, app;
  const problems = [];

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    world = tourDemoWorld();
    app = await openApp(world);
  });

  after(() => closeApp(app, world));

  // Each screen as the sidebar opens it; the first is the session the app opens on.
  const SCREENS = [
    ["session", null, `return document.querySelector('[data-testid="session-context"]') && ${SETTLED}`],
    ["new-session", ["button", "+ New session"], shows('section[aria-label="New session"]')],
    ["inbox", ['[data-testid="inbox-link"]'], shows('section[aria-label="Inbox"]')],
    ["knowledge", ["button", "Knowledge", '[data-testid="pages"]'], shows('section[aria-label="Knowledge"]')],
    ["agents", ["button", "Agents", '[data-testid="pages"]'], `return find("h1", "Agents") && ${SETTLED}`],
    ["settings", ["button", "Settings", '[data-testid="pages"]'], `return find("h1", "Settings") && ${SETTLED}`],
    ["account", ["button", "Account", '[data-testid="pages"]'], `return find("h1", "Account") && ${SETTLED}`],
  ];

  for (const [name, open, ready] of SCREENS) {
    it(`shows ${name} with Linux words and a document that never scrolls`, { timeout: 120_000 }, async () => {
      if (open) await app.click(...open);
      problems.push(...(await app.look(name, ready)));
    });
  }

  it("keeps the rules list's words whole and its Add button on one line", { timeout: 120_000 }, async () => {
    await app.click("button", "Settings", '[data-testid="pages"]');
    await app.click("button", "Permissions", 'nav[aria-label="Settings sections"]');
    await app.button("Open advanced view");
    await app.until(`return document.querySelector('[data-testid="rules"]')`);
    problems.push(...(await app.look("settings-rules", `return document.querySelector('[data-testid="rules"]')`)));
    const add = await app.driver.execute(`
      const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "+ Add rule");
      return { height: b.getBoundingClientRect().height, line: parseFloat(getComputedStyle(b).lineHeight) };`);
    assert.ok(add.height < 2 * add.line, `"+ Add rule" spans ${add.height} px, more than one ${add.line} px line`);
  });

  it("found nothing wrong on any screen", () => {
    assert.deepEqual(problems, []);
  });
});

describe("every onboarding step of a first run, at each size and in both themes", { skip }, () => {
  let world, app;
  const problems = [];

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    world = firstRunWorld("vostrel-tour-firstrun-");
    app = await openApp(world);
  });

  after(() => closeApp(app, world));

  const step = (name) => `return document.querySelector('[data-testid="onboarding"][data-step="${name}"]') && ${SETTLED}`;

  it("walks from the engine setup to the first project", { timeout: 280_000 }, async () => {
    const { until, button, click, type, look } = app;
    problems.push(...(await look("onboarding-engine", `return document.querySelector('[data-step="engine"]') && find("button", "Try starting it again")`)));
    await button("Install vostrel's engine");
    await until(`return document.querySelector('[data-testid="engine-install"][data-state="running"]')`);
    problems.push(...(await look("onboarding-engine-installing", `return document.querySelector('[data-testid="engine-install"][data-state="running"]')`)));
    world.release();
    await until(step("signin"));
    problems.push(...(await look("onboarding-signin", step("signin"))));

    await button("Sign in with your browser");
    await waitUntil(() => world.opened().length > 0, "the account's sign-in address opened");
    const { ControlClient } = await import(join(standin, "dist", "control-client.js"));
    const control = await ControlClient.fromHome(world.home, 20_000);
    await control.finishRunning("account.login", { ok: true });
    await until(step("connect"));
    await button("Connect", '[data-testid="onb-card-claude"]');
    await until(`return document.querySelector('[data-testid="onb-chosen-claude"]')`);
    problems.push(...(await look("onboarding-connect", step("connect"))));
    await button("Connect Claude Code");
    await until(`return document.querySelector('[data-testid="onb-install-claude"][data-state="running"]')`);
    problems.push(...(await look("onboarding-install", `return document.querySelector('[data-testid="onb-install-claude"][data-state="running"]')`)));
    await control.finishRunning("provider.install", { ok: true });
    await until(`return find("h1, h2", "Claude Code and Codex are connected")`);

    await button("Continue");
    await until(`return find("h1, h2", "Sign in to Claude")`);
    problems.push(...(await look("onboarding-provider-signin", step("provider-signin"))));
    await button("Sign in with your browser");
    await until(`return document.querySelector('[data-testid="onb-provider-signin"][data-phase="choose"]')`);
    await button("Browser", '[role="group"][aria-label="Sign-in method"]');
    await until(`return document.querySelector('[data-testid="onb-provider-signin"][data-phase="code"]')`);
    problems.push(...(await look("onboarding-provider-code", `return document.querySelector('[data-testid="onb-provider-signin"][data-phase="code"]')`)));
    await type("Code from the browser", "STAND-IN-CODE");
    await button("Continue");
    await until(`return find("h1, h2", "Sign in to OpenAI")`);
    await button("Do this later");

    await until(step("ready"));
    problems.push(...(await look("onboarding-ready", step("ready"))));
    await button("Continue");
    await until(step("permissions"));
    await click('[data-testid="onb-preset-permissive"]');
    problems.push(...(await look("onboarding-permissions", step("permissions"))));
    await button("Continue with Permissive");
    await until(step("project"));
    problems.push(...(await look("onboarding-project", step("project"))));
    await type("Repository URL", "https://example.test/acme/widgets.git");
    await button("Clone");
    await until(`return !document.querySelector('[data-testid="onboarding"]')
      && document.querySelector('section[aria-label="New session"]')?.textContent.includes("widgets")`);
    problems.push(...(await look("first-project", shows('section[aria-label="New session"]'))));
    assert.deepEqual(problems, []);
  });
});
