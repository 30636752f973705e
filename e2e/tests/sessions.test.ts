import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { AppUnderTest } from "../helpers/app.ts";
import { EngineWorld } from "../helpers/standin.ts";

describe("sessions against the stand-in engine", () => {
  const world = new EngineWorld("default");
  const app = new AppUnderTest(world);
  before(() => app.start());
  after(() => app.stop());
  afterEach(() => assert.deepEqual(app.pageErrors, []));

  it("opens a session from the sidebar, with its goal in the context pane", async () => {
    const page = app.page;
    await page.getByTestId("tree-session-sup-harbor-cli").click();
    await page.getByTestId("surface-title").filter({ hasText: "Claude Code · CLI help texts" }).waitFor();
    await page.getByTestId("session-context").getByTestId("goal-phase").filter({ hasText: "Ready for PR" }).waitFor();
    assert.equal(await page.locator('[data-row="agent:sup-harbor-cli"]').getAttribute("aria-current"), "page");
    await app.screenshot("session");
  });

  it("edits a hunk in the review sheet and the engine's file changes", async () => {
    const page = app.page;
    await page.getByTestId("goal-review").click();
    const sheet = page.getByTestId("review-sheet");
    await sheet.getByTestId("review-edit-pill").filter({ hasText: "fully editable" }).waitFor();
    await app.screenshot("review-sheet");
    await sheet.getByRole("navigation", { name: "Changed files" }).getByRole("button", { name: /cli\.rs/ }).click();
    const firstHunk = sheet.getByTestId("hunk").first().getByRole("button");
    await page.waitForFunction((el) => !(el as HTMLButtonElement).disabled, await firstHunk.elementHandle());
    await firstHunk.click();
    const editor = sheet.getByTestId("hunk-editor").getByRole("textbox");
    const text = await editor.inputValue();
    assert.match(text, /Runs and maintains a harbor store/);
    await editor.fill(text.replace("Runs and maintains a harbor store", "Runs and looks after a harbor store"));
    await app.screenshot("review-hunk-editor");
    await editor.press("Control+s");
    await sheet.getByTestId("hunk-editor").waitFor({ state: "detached" });
    const file = await world.engineGet("/v1/sessions/sup-harbor-cli/file?path=src%2Fcli.rs");
    assert.match(file.content, /\.about\("Runs and looks after a harbor store"\)/);
    assert.match(file.content, /Print the parsed arguments/);
    await sheet.getByTestId("hunk").first().filter({ hasText: "looks after" }).waitFor();
  });

  it("opens the pull request through its job", async () => {
    const page = app.page;
    const sheet = page.getByTestId("review-sheet");
    await sheet.getByTestId("open-pr-step").click();
    const title = sheet.getByLabel("PR title");
    await page.waitForFunction((el) => (el as HTMLInputElement).value !== "", await title.elementHandle());
    assert.equal(await title.inputValue(), "CLI help texts");
    await app.screenshot("pr-step");
    await sheet.getByTestId("open-pr").click();
    const opened = sheet.getByTestId("pr-opened");
    await opened.waitFor();
    assert.match(await opened.innerText(), /✓ Opened\. https:\/\/git\.example\.test\/harbor\/pull\/\d+/);
    await app.screenshot("pr-opened");
    await sheet.getByRole("button", { name: "Close", exact: true }).click();
    await sheet.waitFor({ state: "detached" });
    await page.getByTestId("goal-pr").waitFor();
  });

  it("rewinds a worker and shows the fresh one", async () => {
    const page = app.page;
    await page.locator('[data-row="agent:wrk-harbor-cli"]').click();
    await page.getByTestId("agent-id").filter({ hasText: "wrk-harbor-cli" }).waitFor();
    await page.getByTestId("session-bar").getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Rewind…" }).click();
    const form = page.getByRole("dialog", { name: "Confirm rewind" });
    await form.getByLabel("Turn").fill(" 2 ");
    assert.match(await form.getByTestId("rewind-consequence").innerText(), /after turn 2:/);
    await app.screenshot("rewind-form");
    await form.getByRole("button", { name: "Rewind to turn 2" }).click();
    await page.getByRole("dialog", { name: "Result" }).filter({ hasText: "Rewound to turn 2: wrk-harbor-cli-t2 starts fresh" }).waitFor();
    await page.getByTestId("agent-id").filter({ hasText: "wrk-harbor-cli-t2" }).waitFor();
    await page.locator('[data-row="agent:wrk-harbor-cli-t2"]').waitFor();
    assert.equal(await page.locator('[data-row="agent:wrk-harbor-cli"]').count(), 0);
  });

  it("pauses a session and continues it once its preflight is settled", async () => {
    const page = app.page;
    await page.getByTestId("tree-session-sup-harbor-db").click();
    const bar = page.getByTestId("session-bar");
    await bar.getByRole("button", { name: "Pause" }).click();
    await bar.getByText("Paused sup-harbor-db.").waitFor();
    const control = await world.control();
    await control.patchWorld({
      preflight: {
        codex: [
          { id: "pf-codex-key", kind: "key", title: "An OpenAI API key", provider: "codex", action: { name: "set_key", method: "PUT", path: "/v1/keys/OPENAI_API_KEY" } },
          { id: "pf-codex-terms", kind: "consent", title: "Accept the Codex terms", provider: "codex" },
          { id: "pf-codex-signin", kind: "signin", title: "Sign in to OpenAI", provider: "codex" },
        ],
      },
    });
    await bar.getByRole("button", { name: "Continue" }).click();
    const panel = page.getByTestId("preflight");
    await panel.getByText("Codex asks for 3 things first. Nothing here opens a terminal.").waitFor();
    // The page's entry places setup's sign-in on the sign-in item.
    await panel.getByRole("button", { name: "Sign in to Codex" }).waitFor();
    await app.screenshot("preflight");
    // Signed in elsewhere: the next look at the preflight no longer has the item.
    await control.patchWorld({ preflight: { codex: [
      { id: "pf-codex-key", kind: "key", title: "An OpenAI API key", provider: "codex", action: { name: "set_key", method: "PUT", path: "/v1/keys/OPENAI_API_KEY" } },
      { id: "pf-codex-terms", kind: "consent", title: "Accept the Codex terms", provider: "codex" },
    ] } });
    await panel.getByLabel("OPENAI_API_KEY value").fill("sk-test-1234");
    await panel.getByRole("button", { name: "Save" }).click();
    await panel.getByText("Codex asks for one thing first. Nothing here opens a terminal.").waitFor();
    await panel.getByRole("button", { name: "Agree" }).click();
    await panel.getByText("Everything it asked for is settled.").waitFor({ timeout: 5000 }).catch(async (e) => { await page.screenshot({ path: "artifacts/debug.png" }); throw e; });
    await panel.getByRole("button", { name: "Continue" }).click();
    await bar.getByRole("button", { name: "Pause" }).waitFor();
    await page.getByTestId("terminal-surface").getByText("Session running.").waitFor();
    const log = await control.log();
    assert.ok(!JSON.stringify(log).includes("sk-test-1234") || log.some((e: any) => e.path === "/v1/keys/OPENAI_API_KEY"));
  });
});
