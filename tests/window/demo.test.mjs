// The demo world as `scripts/run` shows it (run by CTest under xvfb-run and dbus-run-session): the app with
// the stand-in engine's default scenario opens on a session whose agent is a live terminal, a real window
// on the stand-in's tmux server, and what is typed into it reaches that window and comes back.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { WebDriver } from "./harness.mjs";
import { daemonPid, demoWorld, hasStandin, stopDaemon } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;

// As scripts/run leaves them: the default scenario, shells and agents on the stand-in's tmux.
const demoEnv = () => demoWorld("vostrel-demo-", { VOSTREL_STANDIN_TMUX: "1" }).env;


describe("the demo world's first screen", () => {
  it("shows the first session's agent as a live terminal that takes typing", async (t) => {
    if (!desktopApp || !hasStandin || !hasTmux) {
      assert.ok(!everyTestMustRun, "needs the app, a built stand-in engine and tmux, and every test must run");
      return t.skip("needs the app, a built stand-in engine and tmux");
    }
    const env = demoEnv();
    const driver = await WebDriver.start(desktopApp, { env });
    try {
      const status = await driver.executeAsync(
        `const done = arguments[0];
         window.webkit.messageHandlers.vostrel.postMessage({ cmd: "pty_view_status", args: {} }).then(done, () => done(null));`,
      );
      if (status?.ok?.kind !== "ready") return t.skip("this build has no terminal views");
      // The first screen settles on a live surface, never on a card saying why it can't show one.
      const card = await driver.until(
        `const surface = document.querySelector('[data-testid="provider-surface"]');
         const view = surface?.querySelector('[data-testid="terminal"]');
         if (surface?.dataset.card === "live" && view?.dataset.view === "live") return "live";
         const shown = surface?.querySelector('[data-testid="state-card"]');
         return shown && shown.dataset.kind !== "starting" ? shown.textContent : undefined;`,
      );
      assert.equal(card, "live");
      const target = await driver.execute(`return document.querySelector('[data-testid="provider-surface"] [data-testid="terminal"]').dataset.target`);
      const server = `vostrel-standin-${daemonPid(env.HOME)}`;
      const screen = () => spawnSync("tmux", ["-L", server, "capture-pane", "-p", "-t", target], { encoding: "utf8" }).stdout ?? "";
      assert.match(screen(), /Type a message/, `${target} on ${server} shows the agent's transcript`);

      await driver.execute(
        `const deliver = window.__vostrel_deliver; window.__delivered = [];
         window.__vostrel_deliver = (batch) => { window.__delivered.push(batch); deliver(batch); };`,
      );
      const box = await driver.command("POST", "/element", {
        using: "css selector",
        value: '[data-testid="provider-surface"] .xterm-helper-textarea',
      });
      await driver.command("POST", `/element/${Object.values(box)[0]}/value`, { text: "add a test for expired links\uE007" });
      for (let tries = 0; tries < 200 && !screen().includes("heard: add a test for expired links"); tries++) await delay(50);
      assert.match(screen(), /heard: add a test for expired links/, "the typing reached the agent's window");
      await driver.until(
        `return window.__delivered.flatMap((batch) => JSON.parse(batch))
           .some((m) => m.event?.kind === "data" && atob(m.event.data).includes("heard: add a test"));`,
      );
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, "demo-first-screen.png"), await driver.screenshot());
    } finally {
      await driver.quit();
      await stopDaemon(env.HOME);
    }
  });

  it("shows one organization, by name, with the user's one role on Account and Organization approvals", async (t) => {
    if (!desktopApp || !hasStandin) {
      assert.ok(!everyTestMustRun, "needs the app and a built stand-in engine, and every test must run");
      return t.skip("needs the app and a built stand-in engine");
    }
    const env = demoEnv();
    const driver = await WebDriver.start(desktopApp, { env });
    const click = (name) =>
      driver.until(
        `const button = [...document.querySelectorAll("button")].find((b) => b.getClientRects().length > 0 && b.textContent.trim() === ${JSON.stringify(name)});
         if (button) button.click();
         return Boolean(button);`,
      );
    const textOf = (selector, wanted) =>
      driver.until(
        `const text = document.querySelector(${JSON.stringify(selector)})?.textContent ?? "";
         return text.includes(${JSON.stringify(wanted)}) ? text : undefined;`,
      );
    try {
      await click("Account");
      const account = await textOf('section[aria-label="Account"]', "org ");
      assert.match(account, /org Kelvaran \(admin\)/);
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, "demo-account.png"), await driver.screenshot());
      await click("Settings");
      await click("Organization approvals");
      const org = await textOf('section[aria-label="Organization permissions"]', "Organization members and roles");
      assert.match(org, /Kelvaran · Dev Example · admin/);
      assert.doesNotMatch(org, /org-kelvaran|user-dev ·/, "no raw ids where names are known");
      await driver.execute(`document.querySelector('section[aria-label="Organization permissions"]').scrollIntoView({ block: "start" })`);
      writeFileSync(join(artifacts, "demo-org-approvals.png"), await driver.screenshot());
    } finally {
      await driver.quit();
      await stopDaemon(env.HOME);
    }
  });
});
