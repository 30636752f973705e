// A new user's first run in the real window (run by CTest under xvfb-run and dbus-run-session): no engine on
// this computer, the engine setup screen, the install with its live output, the engine answering, the
// onboarding with a provider's sign-in through a real tmux pane, and the first project. The engine is the
// stand-in, installed by the real install script through the stand-in's curl and uv; nothing goes to the
// network. Screenshots of each step, dark and light, land in the artifacts folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { finder, shootBothThemes } from "./page.mjs";
import { firstRunWorld, hasStandin, standin, stopDaemon, waitUntil } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine", !hasTmux && "tmux"].filter(Boolean);

describe("a new user's first run in the real window", { skip: missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}` }, () => {
  let world, driver;

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    world = firstRunWorld("vostrel-firstrun-");
    driver = await WebDriver.start(desktopApp, { env: world.env });
    // Every wait below is one async script; the session's script timeout bounds it.
    await driver.command("POST", "/timeouts", { script: 60_000 });
  });

  after(async () => {
    world?.close();
    await driver?.quit();
    if (world) await stopDaemon(world.home);
    if (world) rmSync(world.home, { recursive: true, force: true });
  });

  // Waits until `body` (a function body that may use `find`) answers something truthy, and answers it.
  const { until, click } = finder(() => driver);
  const onStep = (step) => until(`return document.querySelector('[data-testid="onboarding"][data-step="${step}"]')`);
  const text = (selector) => driver.execute(`return document.querySelector(arguments[0])?.innerText ?? null`, [selector]);
  const button = (name, within) => click("button", name, within);
  const type = async (label, value) => {
    const found = await until(`return find("input, textarea", arguments[0]) ?? [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0])?.control`, [label]);
    await driver.command("POST", `/element/${Object.values(found)[0]}/value`, { text: value });
  };

  // The page in each theme, restored afterwards.
  const screenshot = (name) => shootBothThemes(driver, (theme) => join(artifacts, `firstrun-${name}-${theme}.png`));


  it("opens on the engine setup screen with what the install adds", async () => {
    await onStep("engine");
    assert.match(await text('[data-testid="first-run-reason"]'), /vostrel/);
    assert.match(await text('[data-testid="onboarding"]'), /Installing it adds uv, vostrel, takes about a minute/);
    await until(`return find("button", "Try starting it again")`);
    await screenshot("1-engine-setup");
  });

  it("installs the engine with its output shown live, then the engine answers and the onboarding begins", async () => {
    await button("Install vostrel's engine");
    await until(`return document.querySelector('[data-testid="engine-install"][data-state="running"]')
      && document.querySelector('[data-testid="engine-install-lines"]')?.textContent.includes("==> installing uv")`);
    await screenshot("2-engine-installing");
    world.release();
    await onStep("signin");
    assert.ok(existsSync(join(world.home, ".local", "bin", "vostrel")), "the engine's command was installed");
    assert.ok(world.daemonPid(), "the installed engine runs and wrote its record");
    await screenshot("3-account-signin");
  });

  it("signs in to the account and connects a provider, its install followed live", async () => {
    await button("Sign in with your browser");
    // The engine's sign-in waits for the browser: it ends only once the page has opened the address.
    await waitUntil(() => world.opened().length > 0, "the account's sign-in address opened");
    assert.deepEqual(world.opened(), ["https://auth.standin.test/vostrel/device?code=STAND-IN"]);
    const { ControlClient } = await import(join(standin, "dist", "control-client.js"));
    const control = await ControlClient.fromHome(world.home, 20_000);
    await control.finishRunning("account.login", { ok: true });
    await onStep("connect");
    assert.match(await text('[data-testid="onb-found-codex"]'), /Found at \/usr\/local\/bin\/codex · 0\.71\.0/);
    await button("Connect", '[data-testid="onb-card-claude"]');
    await until(`return document.querySelector('[data-testid="onb-chosen-claude"]')`);
    await screenshot("4-connect");
    await button("Connect Claude Code");
    await onStep("install");
    await until(`return document.querySelector('[data-testid="onb-install-claude"][data-state="running"]')
      && document.querySelector('[data-testid="onb-install-claude-lines"]')?.textContent.includes("Installed claude 2.1.3")`);
    await screenshot("5-provider-installing");

    // The stand-in holds provider installs until told.
    await control.finishRunning("provider.install", { ok: true });
    await until(`return find("h1, h2", "Claude Code and Codex are connected")`);
  });

  it("signs in to the provider through its tmux pane: the method, the link, the code", async () => {
    await button("Continue");
    await onStep("provider-signin");
    await until(`return find("h1, h2", "Sign in to Claude")`);
    await button("Sign in with your browser");
    await until(`return document.querySelector('[data-testid="onb-provider-signin"][data-phase="choose"]')`);
    assert.match(await text('[data-testid="onb-provider-signin"]'), /Select a sign-in method:/);
    await screenshot("6-provider-signin-method");
    await button("Browser", '[role="group"][aria-label="Sign-in method"]');
    await until(`return document.querySelector('[data-testid="onb-provider-signin"][data-phase="code"]')`);
    assert.deepEqual(world.opened().filter((address) => address.includes("/claude/")), []);
    await button("Open browser ↗", '[data-testid="onb-provider-signin"]');
    await waitUntil(() => world.opened().includes("https://auth.standin.test/claude/oauth/authorize?state=standin"), "the provider's sign-in address opened");
    await type("Code from the browser", "STAND-IN-CODE");
    await screenshot("7-provider-signin-code");
    await button("Continue");
    // The check finds Claude signed in and moves on to the next provider.
    await until(`return find("h1, h2", "Sign in to OpenAI")`);
    // A provider signed in marks the app onboarded (an effect, so after the frame that shows the next one).
    await until(`return localStorage.getItem("vostrel.onboarded") === "1"`);
  });

  it("leaves the other sign-in for later, applies a preset and opens the cloned first project", async () => {
    await button("Do this later");
    await onStep("ready");
    assert.match(await text('[data-testid="onb-ready-claude"]'), /signed in/);
    await screenshot("8-ready");
    await button("Continue");
    await onStep("permissions");
    await click('[data-testid="onb-preset-permissive"]');
    await screenshot("9-permissions");
    await button("Continue with Permissive");
    await onStep("project");
    await screenshot("10-project");
    await type("Repository URL", "https://example.test/acme/widgets.git");
    await button("Clone");
    await until(`return !document.querySelector('[data-testid="onboarding"]')
      && document.querySelector('section[aria-label="New session"]')?.textContent.includes("widgets")`);
    await screenshot("11-first-project");
  });
});
