import { after, afterEach, before, describe, it, type TestContext } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

// The stand-in engine's shells are real tmux sessions on a private server; the page shows them through
// the real pty_view commands of the driver.
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;
// Without tmux these skip on a developer's run and fail where every test must run.
const noTmux = !hasTmux && !everyTestMustRun && "tmux is not installed";

/** The page over the driver and a stand-in whose shells are tmux sessions, started around the suite. */
function shellApp(chromiumArgs: string[] = []) {
  const world = new EngineWorld("default", { VOSTREL_STANDIN_TMUX: "1", SHELL: "/bin/sh" });
  const app = new AppUnderTest(world);
  let status: unknown;
  before(async () => {
    assert.ok(hasTmux, "tmux is not installed, and every test must run");
    await app.start({ chromiumArgs });
    status = await app.driver.call("pty_view_status");
  });
  afterEach(() => app.assertDelivered());
  after(() => app.stop());
  /**
   * True when the test must stop here because this build shows no terminal views: a skip on a developer's
   * run, a failure where every test must run (a broken view status must not turn these into skips).
   */
  const skipWithoutViews = (t: TestContext): boolean => {
    if ((status as { ok?: { kind?: string } } | undefined)?.ok?.kind === "ready") return false;
    const why = `this build has no terminal views (pty_view_status answered ${JSON.stringify(status)})`;
    assert.ok(!everyTestMustRun, `${why}, and every test must run`);
    t.skip(why);
    return true;
  };
  return { app, world, skipWithoutViews };
}

describe("a shell in the Terminal panel", { skip: noTmux }, () => {
  const { app, world, skipWithoutViews } = shellApp();

  it("opens with Ctrl+backquote, takes typing and shows the shell's answer", async (t) => {
    if (skipWithoutViews(t)) return;
    const { page } = app;
    const toggle = page.getByTestId("terminal-toggle");
    await toggle.waitFor();
    await page.waitForFunction(() => (document.querySelector('[data-testid="terminal-toggle"]') as HTMLButtonElement | null)?.disabled === false);
    await page.keyboard.press("Control+Backquote");
    const panel = page.getByTestId("terminal-panel");
    await panel.waitFor();
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    const terminal = panel.getByTestId("terminal");
    await page.waitForSelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"][data-renderer]');
    assert.match(await panel.getByTestId("terminal-where").innerText(), /^\/bin\/sh, started (at the repo root|in .*worktree)/);

    await terminal.click();
    await page.keyboard.type("echo vostrel-$((6*7))");
    await page.keyboard.press("Enter");
    const rows = terminal.locator(".xterm-rows");
    const renderer = await terminal.getAttribute("data-renderer");
    assert.ok(renderer === "dom" || renderer === "webgl", `renderer ${renderer}`);
    if (renderer === "dom") {
      await rows.filter({ hasText: "vostrel-42" }).waitFor({ timeout: 10_000 });
    }
    // Whatever the renderer, the pane itself ran what was typed.
    const target = await terminal.getAttribute("data-target");
    assert.ok(target);
    await waitForPane(world, target, /vostrel-42/);
    assert.ok(app.calls.includes("pty_view_write"));
    await app.screenshot("terminal-panel");
  });

  it("hides and shows the same shell again, and its height follows the grip", async (t) => {
    if (skipWithoutViews(t)) return;
    const { page } = app;
    const grip = page.getByTestId("terminal-grip");
    await grip.focus();
    await page.keyboard.press("ArrowUp");
    assert.equal(await grip.getAttribute("aria-valuenow"), "40");
    // Dragged over the main column's top edge: the most the panel takes, 80 %.
    const box = (await grip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await grip.getAttribute("aria-valuenow"), "80");
    const panelBox = (await page.getByTestId("terminal-panel").boundingBox())!;
    assert.ok(panelBox.height > 600 * 0.7, `panel height ${panelBox.height}`);
    await grip.focus();
    for (let step = 0; step < 8; step++) await page.keyboard.press("ArrowDown");
    assert.equal(await grip.getAttribute("aria-valuenow"), "40");
    await page.getByRole("button", { name: "Hide the Terminal" }).click();
    await page.getByTestId("terminal-panel").waitFor({ state: "detached" });
    await page.getByTestId("terminal-toggle").click();
    await page.waitForSelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"]');
    assert.equal(await page.getByRole("tab").count(), 1);
    const stored = await page.evaluate(() => localStorage.getItem("vostrel.terminal.height"));
    assert.deepEqual(Object.values(JSON.parse(stored ?? "{}")), [40]);
  });

  it("drops the tab when the shell exits", async (t) => {
    if (skipWithoutViews(t)) return;
    const { page } = app;
    await page.getByTestId("terminal-panel").getByTestId("terminal").click();
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await page.getByTestId("terminal-panel").waitFor({ state: "detached", timeout: 10_000 });
  });
});

// WebKitGTK without a GPU has no WebGL: the DOM renderer must show the pane there.
describe("a shell in the Terminal panel without WebGL", { skip: noTmux }, () => {
  const { app, skipWithoutViews } = shellApp(["--disable-webgl", "--disable-webgl2"]);

  it("falls back to the DOM renderer and shows what the shell prints", async (t) => {
    if (skipWithoutViews(t)) return;
    const { page } = app;
    await page.waitForFunction(() => (document.querySelector('[data-testid="terminal-toggle"]') as HTMLButtonElement | null)?.disabled === false);
    await page.getByTestId("terminal-toggle").click();
    const terminal = page.getByTestId("terminal-panel").getByTestId("terminal");
    await page.waitForSelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"][data-renderer="dom"]');
    await terminal.click();
    await page.keyboard.type("printf 'dom-%s\\n' renderer");
    await page.keyboard.press("Enter");
    await terminal.locator(".xterm-rows").filter({ hasText: "dom-renderer" }).waitFor({ timeout: 10_000 });
    await app.screenshot("terminal-panel-dom");
  });
});

function tmuxServer(world: EngineWorld): string {
  // The stand-in names its private tmux server after its own process id.
  return `vostrel-standin-${world.daemonRecord().pid}`;
}

async function waitForPane(world: EngineWorld, target: string, text: RegExp): Promise<void> {
  let screen = "";
  for (let tries = 0; tries < 200; tries++) {
    const run = spawnSync("tmux", ["-L", tmuxServer(world), "capture-pane", "-p", "-t", target], { encoding: "utf8" });
    screen = run.stdout ?? "";
    if (text.test(screen)) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`the pane never showed ${text}: ${screen}`);
}
