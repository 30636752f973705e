import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

describe("knowledge and the permission policy against the stand-in engine", () => {
  const world = new EngineWorld("default");
  const app = new AppUnderTest(world);
  before(() => app.start());
  afterEach(() => app.assertDelivered());
  after(() => app.stop());

  it("re-indexes a document folder through its engine job", async () => {
    const control = await world.control();
    await control.patchWorld({ jobs: { "kb.index": { hold: true } } });
    const { page } = app;
    await page.getByRole("button", { name: "Knowledge", exact: true }).click();
    await page.getByTestId("decisions").waitFor();
    await page.locator('[data-source="kb-1"]').waitFor();
    await app.screenshot("knowledge");
    await page.getByRole("button", { name: "Re-index docs" }).click();
    await page.getByTestId("source-pending").filter({ hasText: "Re-indexing docs…" }).waitFor();
    await page.locator('[data-source="kb-1"][data-indexing="true"]').waitFor();
    const running = (await control.jobs()).filter((job) => job.kind === "kb.index" && job.state === "running");
    assert.equal(running.length, 1);
    await control.finishJob(String(running[0].job), { ok: true });
    await page.getByTestId("source-pending").waitFor({ state: "detached" });
    await page.locator('[data-source="kb-1"]:not([data-indexing])').waitFor();
    assert.equal(await page.getByTestId("source-error").count(), 0);
  });

  it("removes a rule and restores it with Undo", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByTestId("groups").waitFor();
    await app.screenshot("permissions-overview");
    await page.getByRole("button", { name: "Open advanced view" }).click();
    const rows = page.getByTestId("rules").locator("tr[data-rule]");
    await page.locator('[data-rule="rule-ssh"]').waitFor();
    const before = await rows.count();
    await page.locator('[data-rule="rule-ssh"]').getByRole("button", { name: /^Remove / }).click();
    await page.getByTestId("permissions-feedback").filter({ hasText: "rule removed. Other matching rules still apply." }).waitFor();
    await page.locator('[data-rule="rule-ssh"]').waitFor({ state: "detached" });
    await app.screenshot("permissions-rules-undo");
    await page.getByRole("button", { name: "Undo" }).click();
    await page.getByTestId("permissions-feedback").filter({ hasText: "Rule restored." }).waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="rules"] tr[data-rule]').length === n, before);
    const restored = page.getByTestId("rules").locator("tr[data-rule]").last();
    assert.match(await restored.innerText(), /Read files[\s\S]*Blocked/);
    await page.getByRole("button", { name: "← Back to permissions" }).click();
    await page.getByRole("button", { name: "Manage saved actions" }).click();
    await app.screenshot("permissions-saved");
  });

  it("shows the organization's approval limits", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "Organization approvals" }).click();
    await page.getByRole("form", { name: "Organization approval limits" }).waitFor();
    await page.getByRole("button", { name: "Organization approvals" }).scrollIntoViewIfNeeded().catch(() => undefined);
    await page.getByRole("form", { name: "Organization approval limits" }).scrollIntoViewIfNeeded();
    await app.screenshot("org-approvals");
  });
});
