import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

describe("settings, agents and account against the stand-in engine", () => {
  const world = new EngineWorld("default");
  const app = new AppUnderTest(world);
  before(() => app.start());
  after(() => app.stop());
  afterEach(() => assert.deepEqual(app.pageErrors, []));

  const openPage = async (label: string) => {
    await app.page.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: label, exact: true }).click();
    await app.page.getByRole("heading", { level: 1, name: label }).waitFor();
  };

  it("installs a provider from Settings and follows the install through its job", async () => {
    const page = app.page;
    await openPage("Settings");
    await page.getByLabel("Workers at once").waitFor();
    await page.getByRole("heading", { name: "Engine & health" }).waitFor();
    await app.screenshot("settings");
    const row = page.getByTestId("provider-opencode");
    await row.getByRole("button", { name: "Install OpenCode" }).click();
    // Once the install is done the row reads the engine again, and its panel goes with the finished entry.
    await row.getByText("Not signed in").waitFor();
    await row.getByRole("region", { name: "Installing OpenCode" }).waitFor({ state: "detached" });
    await app.screenshot("settings-provider-installed");
    await row.getByRole("button", { name: "Sign in to OpenCode" }).click();
    const flow = row.getByTestId("sign-in-flow");
    await flow.waitFor();
    assert.equal(await row.getByRole("button", { name: "Show details" }).count(), 0);
    await app.screenshot("settings-provider-signin");
    await flow.getByRole("button", { name: /^(Cancel|Close)$/ }).click();
    await row.getByRole("button", { name: "Sign in to OpenCode" }).waitFor();
    const rows = await world.engineGet("/v1/providers/installed");
    assert.equal(rows.find((r: { provider: string }) => r.provider === "opencode").state, "installed");
  });

  it("saves a setting for every project and the engine keeps it as a number", async () => {
    const page = app.page;
    await page.getByLabel("Workers at once").fill("3");
    await page.getByRole("button", { name: "Save your settings" }).click();
    await page.getByText(/^Saved max_agents for every project to /).waitFor();
    const config = await world.engineGet("/v1/config");
    assert.equal(config.user.max_agents, 3);
  });

  it("changes who runs Heavy work and the engine sees the new routing", async () => {
    const page = app.page;
    await openPage("Agents");
    const row = page.getByTestId("kind-heavy");
    await row.getByRole("button", { name: "Heavy runs on" }).waitFor();
    await app.screenshot("agents");
    await row.getByRole("button", { name: "Heavy runs on" }).click();
    const before = (await world.engineGet("/v1/routing")).kinds.heavy;
    const choices = row.getByRole("list", { name: "Choices for Heavy" });
    await choices.waitFor();
    await app.screenshot("agents-pick");
    const pick = choices.getByRole("button").filter({ hasNotText: "Make a custom agent" }).nth(1);
    await pick.click();
    const routing = await waitForEngine(world, (r) => JSON.stringify(r.kinds.heavy) !== JSON.stringify(before));
    assert.ok(typeof routing.kinds.heavy.model === "string");
    assert.ok(Array.isArray(routing.kinds.heavy.fallbacks));
    await row.getByRole("button", { name: /If it's at its limit/ }).click();
    await row.getByRole("list", { name: "Heavy fallbacks" }).waitFor();
    await app.screenshot("agents-fallbacks");
  });

  it("signs out of the account and back in through the browser sign-in", async () => {
    const page = app.page;
    await openPage("Account");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in with your browser" }).waitFor();
    assert.equal((await world.engineGet("/v1/account")).signed_in, false);
    await app.screenshot("account-signed-out");
    await page.getByRole("button", { name: "Sign in with your browser" }).click();
    await page.getByRole("button", { name: "Sign out" }).waitFor();
    assert.equal((await world.engineGet("/v1/account")).signed_in, true);
    await app.screenshot("account");
  });
});

async function waitForEngine(world: EngineWorld, ready: (routing: any) => boolean): Promise<any> {
  for (let attempt = 0; attempt < 200; attempt += 1) {
    const routing = await world.engineGet("/v1/routing");
    if (ready(routing)) return routing;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error("the engine never saw the routing change");
}
