import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

interface Scenario {
  repos: { repo_root: string; name: string }[];
  sessions: { id: string; repo: string; name: string; status: string }[];
}

describe("the page in a plain browser", () => {
  const app = new AppUnderTest();
  before(() => app.start({ inApp: false }));
  afterEach(() => app.assertDelivered());
  after(() => app.stop());

  it("says no engine is reachable", async () => {
    await app.page.getByText("Nothing to show without an engine.").waitFor();
    assert.match(await app.page.getByTestId("engine-banner").innerText(), /Can't reach the vostrel engine/);
    await app.screenshot("plain-browser");
  });
});

describe("the page against the stand-in engine", () => {
  const world = new EngineWorld("default");
  const app = new AppUnderTest(world);
  const scenario = world.scenarioData() as unknown as Scenario;
  before(() => app.start());
  afterEach(() => app.assertDelivered());
  after(() => app.stop());

  it("starts, connects and shows the scenario's repositories and sessions", async () => {
    const live = scenario.sessions.filter((s) => s.status !== "paused" && s.status !== "failed");
    for (const repo of scenario.repos) await app.page.getByTestId(`repo-${repo.name}`).waitFor();
    for (const session of live) {
      await app.page.getByTestId(`tree-session-${session.id}`).waitFor();
      assert.match(await app.page.getByTestId(`tree-session-${session.id}`).innerText(), new RegExp(escape(session.name)));
    }
    await app.page.getByTestId("engine-health").waitFor({ state: "detached" });
    assert.ok(app.calls.includes("daemon_connect"));
    assert.ok(app.calls.includes("daemon_stream_open"));
    await app.screenshot("shell-session");
  });

  it("follows an event pushed on the stream", async () => {
    const live = scenario.sessions.find((s) => s.status !== "paused" && s.status !== "failed") ?? scenario.sessions[0];
    const control = await world.control();
    await control.setAgentStatus(live.id, "waiting");
    await app.page.locator(`[data-row="agent:${live.id}"] [data-testid="agent-status"]`).filter({ hasText: "waiting" }).waitFor();
  });

  it("finds the engine again after the daemon restarts", async () => {
    const before = world.daemonRecord().pid;
    world.stopDaemon();
    await app.page.getByTestId("connection").filter({ hasText: "reconnecting…" }).waitFor();
    await app.screenshot("reconnecting");
    await app.page.getByTestId("engine-health").waitFor({ state: "detached", timeout: 30_000 });
    assert.notEqual(world.daemonRecord().pid, before);
    await app.page.getByTestId(`tree-session-${scenario.sessions[0].id}`).waitFor();
  });

  it("reconnects after a page load, with the old stream closed by the load hook", async () => {
    const control = await world.control();
    await app.load();
    await app.page.getByTestId(`tree-session-${scenario.sessions[0].id}`).waitFor();
    await app.page.getByTestId("engine-health").waitFor({ state: "detached" });
    assert.equal(await control.openStreams(), 1);
  });

  it("shows the unauthorized state when the daemon refuses the stream's token", async () => {
    const control = await world.control();
    // The daemon's own refusal (close 4401), relayed by the real stream reader to the page.
    await control.closeStreams({ code: 4401 });
    await app.page.getByTestId("connection").filter({ hasText: "token refused" }).waitFor({ timeout: 30_000 });
    assert.match(await app.page.getByTestId("engine-banner").innerText(), /refused the app's token/);
    await app.screenshot("unauthorized");
  });
});

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

describe("the page when the engine cannot start", () => {
  const app = new AppUnderTest(
    new EngineWorld("default", { VOSTREL_STANDIN_MODE: "crash", VOSTREL_STANDIN_CRASH_TEXT: "Error: the engine's database is locked\n" }),
  );
  before(() => app.start());
  afterEach(() => app.assertDelivered());
  after(() => app.stop());

  it("shows the engine setup screen with the start failure as its reason", async () => {
    const reason = await app.page.getByTestId("first-run-reason").innerText();
    assert.match(reason, /database is locked/);
    await app.screenshot("engine-setup");
  });
});
