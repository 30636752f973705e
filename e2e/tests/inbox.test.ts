import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

describe("inbox and new session against the stand-in engine", () => {
  const world = new EngineWorld("default");
  const app = new AppUnderTest(world);
  before(() => app.start());
  after(() => app.stop());
  afterEach(async () => {
    assert.deepEqual(app.pageErrors, []);
    await app.assertDelivered();
  });

  it("decides a permission ask from the inbox and the engine takes it", async () => {
    const page = app.page;
    await page.getByTestId("inbox-link").click();
    const ask = page.locator("#ask-ask-git-push-main");
    await ask.waitFor();
    await page.getByTestId("all-clear").waitFor({ state: "detached" });
    await app.screenshot("inbox");
    await ask.getByText("Details").click();
    await ask.getByRole("combobox", { name: "Approval scope" }).selectOption("remote");
    await app.screenshot("inbox-permission-ask");
    const control = await world.control();
    await control.clearLog();
    await ask.getByRole("group", { name: "Decision" }).getByRole("button", { name: "Allow", exact: true }).click();
    const result = page.getByTestId("permission-resolution");
    await result.waitFor();
    assert.equal(await result.innerText(), "Allowed for this session: All branches on origin. 1 request resumed (1 worker).");
    const decided = (await control.log()).find((entry) => entry.path === "/v1/permissions/asks/decide");
    assert.ok(decided, "the decision reached the engine");
    await ask.waitFor({ state: "detached" });
  });

  it("clones a repository and starts a session in it", async () => {
    const page = app.page;
    await page.getByRole("button", { name: "+ New session" }).click();
    const form = page.getByRole("form", { name: "Start a session" });
    await form.waitFor();
    await app.screenshot("new-session");
    await form.getByRole("button", { name: "Add a project…" }).click();
    const picker = page.getByRole("region", { name: "Add a project" });
    await picker.getByRole("textbox", { name: "Repository URL" }).fill("https://git.example.test/you/comet.git");
    await picker.getByRole("button", { name: "Clone" }).click();
    await page.getByRole("region", { name: "Add a project" }).waitFor({ state: "detached" });
    const repo = form.getByRole("combobox", { name: "Repo" });
    await page.waitForFunction((el) => (el as HTMLInputElement).value === "comet", await repo.elementHandle());
    await form.getByRole("textbox", { name: "What should vostrel work on?" }).fill("Add a changelog");
    await form.getByRole("button", { name: "Start" }).click();
    await page.getByTestId("surface-title").waitFor();
    assert.equal(await page.getByRole("region", { name: "New session" }).count(), 0);
  });
});
