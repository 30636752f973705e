import { execFileSync } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";
import { repoRoot, standinBin } from "../helpers/paths.ts";

/** A folder of stand-in tools: `xdg-open` records the addresses the app opens instead of opening them. */
async function waitUntil(done: () => boolean, what: string, bound = 10_000): Promise<void> {
  const end = Date.now() + bound;
  while (!done()) {
    if (Date.now() > end) throw new Error(`timed out after ${bound} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function stubTools(): { dir: string; opened: () => string[] } {
  const dir = mkdtempSync(join(tmpdir(), "vostrel-stubs-"));
  const log = join(dir, "opened.log");
  writeFileSync(join(dir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(dir, "xdg-open"), 0o755);
  return {
    dir,
    opened: () => {
      try {
        return readFileSync(log, "utf8").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}

/** The app against a world for one suite: started before its tests, stopped (its stub tools removed) after. */
function suiteApp(world: EngineWorld, stubs?: { dir: string }): AppUnderTest {
  const app = new AppUnderTest(world);
  before(() => app.start());
  afterEach(() => app.assertDelivered());
  after(async () => {
    await app.stop();
    if (stubs) rmSync(stubs.dir, { recursive: true, force: true });
  });
  return app;
}

describe("a new user's first run against the stand-in engine", () => {
  const stubs = stubTools();
  // Sign-ins run in tmux panes the page reads through real terminal views.
  const world = new EngineWorld("firstrun", { PATH: `${stubs.dir}:${standinBin}:${process.env.PATH ?? ""}`, VOSTREL_STANDIN_TMUX: "1" });
  const app = suiteApp(world, stubs);

  const onStep = (step: string) => app.page.locator(`[data-testid="onboarding"][data-step="${step}"]`).waitFor({ timeout: 20_000 });
  const button = (name: string) => app.page.getByRole("button", { name, exact: true });

  it("signs in to the account through the browser", async () => {
    await onStep("signin");
    await app.screenshot("onboarding-1-signin");
    await button("Sign in with your browser").click();
    // The engine's sign-in waits for the browser: it ends only once the page has opened the address.
    await waitUntil(() => stubs.opened().length > 0, "the account's sign-in address opened");
    assert.deepEqual(stubs.opened(), ["https://auth.standin.test/vostrel/device?code=STAND-IN"]);
    await (await world.control()).finishRunning("account.login", { ok: true });
    await onStep("connect");
  });

  it("connects a new provider beside the one already found", async () => {
    await app.page.getByTestId("onb-found-codex").waitFor();
    assert.match(await app.page.getByTestId("onb-found-codex").innerText(), /Found at \/usr\/local\/bin\/codex · 0\.71\.0/);
    await app.page.getByTestId("onb-card-claude").getByRole("button", { name: "Connect" }).click();
    await app.page.getByTestId("onb-chosen-claude").waitFor();
    await app.screenshot("onboarding-2-connect");
    await button("Connect Claude Code").click();
    await onStep("install");
    const log = app.page.locator('[data-testid="onb-install-claude"][data-state="running"]');
    await log.waitFor();
    await app.page.getByTestId("onb-install-claude-lines").filter({ hasText: "Installed claude 2.1.3" }).waitFor();
    await app.screenshot("onboarding-3-installing");

    await (await world.control()).finishRunning("provider.install", { ok: true });
    await app.page.getByRole("heading", { name: "Claude Code and Codex are connected" }).waitFor();
    assert.equal(await app.page.getByTestId("onb-install-claude").getAttribute("data-state"), "done");
    await app.screenshot("onboarding-4-connected");
  });

  it("signs in to a provider through its pane: the method, the link, the code", async () => {
    await button("Continue").click();
    await onStep("provider-signin");
    await app.page.getByRole("heading", { name: "Sign in to Claude" }).waitFor();
    assert.match(await app.page.getByRole("main").innerText(), /Codex comes next\./);
    await app.screenshot("onboarding-5-provider-signin");
    await button("Sign in with your browser").click();
    const flow = app.page.getByTestId("onb-provider-signin");
    await app.page.locator('[data-testid="onb-provider-signin"][data-phase="choose"]').waitFor({ timeout: 20_000 });
    assert.match(await flow.innerText(), /Select a sign-in method:/);
    await app.screenshot("onboarding-6-provider-method");
    await flow.getByRole("group", { name: "Sign-in method" }).getByRole("button", { name: "Browser" }).click();
    await app.page.locator('[data-testid="onb-provider-signin"][data-phase="code"]').waitFor({ timeout: 20_000 });
    assert.deepEqual(stubs.opened().filter((address) => address.includes("/claude/")), []);
    await flow.getByRole("button", { name: "Open browser ↗" }).click();
    // xdg-open runs detached, so its log line can land after the page moved on.
    await waitUntil(() => stubs.opened().includes("https://auth.standin.test/claude/oauth/authorize?state=standin"), "the sign-in address opened");
    await app.page.getByLabel("Code from the browser").fill("STAND-IN-CODE");
    await app.screenshot("onboarding-7-provider-code");
    await button("Continue").click();
    // The check finds Claude signed in and moves on to the next provider.
    await app.page.getByRole("heading", { name: "Sign in to OpenAI" }).waitFor({ timeout: 30_000 });
    assert.match(await app.page.getByRole("main").innerText(), /Claude Code is signed in already\./);
    assert.equal(await app.page.evaluate(() => localStorage.getItem("vostrel.onboarded")), "1");
  });

  it("lets a sign-in wait, and sums up what is ready", async () => {
    await button("Do this later").click();
    await onStep("ready");
    assert.match(await app.page.getByTestId("onb-ready-claude").innerText(), /signed in · installed by Anthropic's installer, it keeps itself updated/);
    assert.match(await app.page.getByTestId("onb-ready-codex").innerText(), /sign-in not confirmed/);
    await app.screenshot("onboarding-8-ready");
  });

  it("applies a permission preset and opens the first project", async () => {
    await button("Continue").click();
    await onStep("permissions");
    await app.page.getByTestId("onb-preset-permissive").click();
    await app.screenshot("onboarding-9-permissions");
    await button("Continue with Permissive").click();
    await onStep("project");
    await app.screenshot("onboarding-10-project");
    await app.page.getByLabel("Repository URL").fill("https://example.test/acme/widgets.git");
    await button("Clone").click();
    await app.page.getByTestId("onboarding").waitFor({ state: "detached", timeout: 20_000 });
    // The app opens on the new-session screen, the cloned project among the repositories.
    await app.page.getByRole("region", { name: "New session" }).waitFor();
    // With one project the form names it ("in widgets") instead of offering a chooser.
    await app.page.waitForFunction(
      () => (document.querySelector('section[aria-label="New session"]')?.textContent ?? "").includes("widgets"),
      undefined,
      { timeout: 30_000 },
    );
    const control = await world.control();
    const presets = (await control.log()).filter((entry) => entry.method === "PUT" && entry.path === "/v1/permissions/preset");
    assert.equal(presets.length, 1);
    await app.screenshot("onboarding-11-first-project");
  });
});

describe("no engine on this computer", () => {
  const stubs = stubTools();
  // No vostrel and no uv on PATH; curl is the stand-in that serves uv's installer with no network. It fails
  // once while the file "fail-once" exists (a download that can't reach its host), and waits on the pipe
  // "hold" until the test lets it go, so the running install can be seen.
  const standinCurl = join(repoRoot, "standin-engine", "stubs", "curl");
  writeFileSync(
    join(stubs.dir, "curl"),
    `#!/bin/sh\nif [ -e '${stubs.dir}/fail-once' ]; then rm -f '${stubs.dir}/fail-once'; STUB_CURL_EXIT=6 exec '${standinCurl}' "$@"; fi\nif [ -p '${stubs.dir}/hold' ]; then read go < '${stubs.dir}/hold'; fi\nexec '${standinCurl}' "$@"\n`,
  );
  chmodSync(join(stubs.dir, "curl"), 0o755);
  writeFileSync(join(stubs.dir, "fail-once"), "");
  execFileSync("mkfifo", [join(stubs.dir, "hold")]);
  const world = new EngineWorld("firstrun", { PATH: `${stubs.dir}:/usr/bin:/bin` });
  const app = suiteApp(world, stubs);
  const main = () => app.page.getByRole("main", { name: "Set up vostrel" });

  it("opens the engine setup screen with the reason, what an install adds and both ways on", async () => {
    await app.page.locator('[data-testid="onboarding"][data-step="engine"]').waitFor({ timeout: 30_000 });
    assert.match(await app.page.getByTestId("first-run-reason").innerText(), /vostrel/);
    await main().filter({ hasText: "Installing it adds uv, vostrel, takes about a minute" }).waitFor();
    await app.page.getByRole("button", { name: "Install vostrel's engine" }).waitFor();
    await app.page.getByRole("button", { name: "Try starting it again" }).waitFor();
    await app.screenshot("setup-1-no-engine");
  });

  it("trying again without an install says why the engine didn't start", async () => {
    await app.page.getByRole("button", { name: "Try starting it again" }).click();
    const alert = app.page.getByRole("alert").filter({ hasText: "The engine didn't start:" });
    await alert.waitFor({ timeout: 30_000 });
    await app.page.getByRole("button", { name: "Retry", exact: true }).waitFor();
    await app.screenshot("setup-2-start-failed");
  });

  it("shows a failed install's last lines and exit code", async () => {
    await app.page.getByRole("button", { name: "Install vostrel's engine" }).click();
    const log = app.page.locator('[data-testid="engine-install"][data-state="failed"]');
    await log.waitFor({ timeout: 60_000 });
    assert.match(await app.page.getByTestId("engine-install-lines").innerText(), /couldn't download uv's installer/);
    assert.match(await app.page.getByTestId("engine-install-failed").innerText(), /Install failed\. It stopped \(exit 6\); its last lines are above\./);
    assert.equal(await app.page.getByRole("button", { name: "Install vostrel's engine" }).count(), 0);
    await app.screenshot("setup-3-install-failed");
  });

  it("installs on Retry with its output shown, rejoined after a page load, then the engine answers and the first run begins", async () => {
    await app.page.getByTestId("engine-install-failed").getByRole("button", { name: "Retry" }).click();
    await app.page.getByTestId("engine-install-lines").filter({ hasText: "==> installing uv" }).waitFor({ timeout: 60_000 });
    assert.equal(await app.page.getByTestId("engine-install").getAttribute("data-state"), "running");
    await app.screenshot("setup-4-installing");
    // A page load while the install runs rejoins it: its output so far, and no second install offered.
    await app.load();
    await app.page.locator('[data-testid="engine-install"][data-state="running"]').waitFor({ timeout: 30_000 });
    await app.page.getByTestId("engine-install-lines").filter({ hasText: "==> installing uv" }).waitFor();
    assert.equal(await app.page.getByRole("button", { name: "Install vostrel's engine" }).count(), 0);
    await writeFile(join(stubs.dir, "hold"), "go\n");
    await app.page.locator('[data-testid="onboarding"][data-step="signin"]').waitFor({ timeout: 60_000 });
    assert.ok(existsSync(join(world.home, ".local", "bin", "vostrel")), "the engine's command was installed");
    assert.ok(existsSync(join(world.home, ".local", "bin", "uv")), "uv was installed first");
    assert.ok(app.calls.includes("setup_install_attach"));
    await app.screenshot("setup-5-engine-running");
  });
});

describe("an engine too old to start its daemon", () => {
  const app = suiteApp(new EngineWorld("firstrun", { VOSTREL_STANDIN_MODE: "no-daemon" }));

  it("says the engine is out of date instead of the raw failure", async () => {
    const reason = app.page.getByTestId("first-run-reason");
    await reason.waitFor({ timeout: 30_000 });
    assert.equal(await reason.innerText(), "This vostrel engine is out of date: update the app.");
    await app.screenshot("setup-6-engine-too-old");
  });
});

describe("an engine that takes its time to start", () => {
  const world = new EngineWorld("firstrun", { VOSTREL_STANDIN_START_DELAY_MS: "600000" });
  const app = suiteApp(world);

  it("shows the starting screen until the engine answers", async () => {
    await app.page.getByTestId("starting").waitFor();
    await app.page.getByText("Starting vostrel…").waitFor();
    await app.screenshot("setup-0-starting");
    const control = await world.control();
    await control.announce();
    await app.page.locator('[data-testid="onboarding"][data-step="signin"]').waitFor({ timeout: 30_000 });
  });
});
