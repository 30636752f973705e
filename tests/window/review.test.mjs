// The review sheet in the real window (run by CTest under xvfb-run and dbus-run-session), with the real app and
// the stand-in engine's demo world: a typed hunk edit survives a click on the sidebar or the backdrop and on
// "Open PR…", each saying why, and the PR step takes the keyboard in its title, where Ctrl+Enter opens the PR.
// Screenshots of both, in both themes, at 1280x800 and at the window's minimum size.
import assert from "node:assert/strict";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { clickAt, mouseClick, press, shootBothThemes, sizeWindow, typeText } from "./page.mjs";
import { demoWorld, hasStandin, stopDaemon } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine (npm run build in standin-engine)"].filter(Boolean);
const KEY = { escape: "\uE00C", control: "\uE009", enter: "\uE007" };
const UNSAVED = /^The hunk edit in \S+ isn't saved: save or discard it first\.$/;
const EDITOR = '[data-testid="review-sheet"] [data-testid="hunk-editor"] textarea';

describe("the review sheet's unsaved edit and its PR step in the real window", { skip: missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}` }, () => {
  let driver, home, minimum;

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    const world = demoWorld("vostrel-review-");
    home = world.home;
    driver = await WebDriver.start(desktopApp, { env: world.env });
    await driver.command("POST", "/timeouts", { script: 60_000 });
    await driver.until(`return document.querySelector('[data-row="session:sup-harbor-cli"]')`);
    minimum = await sizeTo(400, 300);
  });

  after(async () => {
    await driver?.quit();
    if (home) await stopDaemon(home);
  });

  const sizeTo = (width, height) => sizeWindow(driver, width, height);
  const realClick = (selector) => mouseClick(driver, selector);
  const shoot = async (name) => {
    const [width, height] = await driver.execute(`return [innerWidth, innerHeight]`);
    await shootBothThemes(driver, (theme) => join(artifacts, `review-${name}-${width}x${height}-${theme}.png`));
  };
  const editorFocused = () => driver.until(`return document.activeElement === document.querySelector(arguments[0])`, [EDITOR]);
  const editorText = () => driver.execute(`return document.querySelector(arguments[0])?.value ?? null`, [EDITOR]);

  const openReview = async () => {
    await realClick('[data-row="session:sup-harbor-cli"]');
    await driver.until(
      `const review = document.querySelector('[data-testid="session-context"] [data-testid="goal-review"]');
       review?.click();
       return Boolean(review);`,
    );
    await driver.until(`return document.querySelector('[data-testid="review-edit-pill"]')?.textContent.includes("fully editable")`);
  };

  for (const size of ["usual", "minimum"]) {
    it(`keeps a typed hunk edit through a sidebar click, the backdrop and "Open PR…", and opens the PR step with the keyboard in its title, at the ${size} size`, { timeout: 200_000 }, async () => {
      await sizeTo(...(size === "usual" ? [1280, 800] : minimum));
      await openReview();
      await realClick('[data-testid="review-sheet"] [data-testid="hunk"] button:enabled');
      await editorFocused();
      await typeText(driver, "typed in the window ");
      const typed = await editorText();
      assert.match(typed, /typed in the window /);

      // The sidebar: the Inbox stays away, the sheet and the text stay, the editor has the focus and a notice says why.
      await realClick('[data-testid="inbox-link"]');
      const notice = await driver.until(`return document.querySelector('[data-testid="unsaved-edit-notice"]')?.textContent`);
      assert.match(notice, UNSAVED);
      assert.equal(await editorText(), typed, "the sidebar click keeps the text");
      assert.equal(await driver.execute(`return document.querySelector('section[aria-label="Inbox"]') === null`), true, "the Inbox is not shown");
      await editorFocused();
      const [noticeTop, sheetBottom] = await driver.execute(
        `return [document.querySelector('[data-testid="unsaved-edit-notice"]').getBoundingClientRect().top,
                 document.querySelector('[data-testid="review-sheet"] [role="dialog"]').getBoundingClientRect().bottom];`,
      );
      assert.ok(noticeTop >= sheetBottom, `the notice (top ${noticeTop}) covers the sheet's footer (bottom ${sheetBottom})`);
      await shoot("unsaved-edit");

      // The backdrop's strip left of the sheet.
      const strip = await driver.execute(
        `const backdrop = document.querySelector('[data-testid="review-sheet"] [data-testid="sheet-backdrop"]').getBoundingClientRect();
         const panel = document.querySelector('[data-testid="review-sheet"] [role="dialog"]').getBoundingClientRect();
         return { x: (backdrop.left + panel.left) / 2, y: (panel.top + panel.bottom) / 2 };`,
      );
      // The focus away first: only the editor coming back gives it back, so the wait below sees the click handled.
      await driver.execute(`document.activeElement?.blur()`);
      await clickAt(driver, strip);
      await editorFocused();
      assert.equal(await editorText(), typed, "the backdrop click keeps the sheet and the text");

      // "Open PR…" stays in the editor and says the edit is unsaved.
      await realClick('[data-testid="open-pr-step"]');
      const held = await driver.until(
        `const notice = document.querySelector('[data-testid="draft-unsaved"]');
         if (!notice) return false;
         const box = notice.getBoundingClientRect();
         const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
         return { text: notice.textContent, inView: Boolean(hit && notice.contains(hit)) };`,
      );
      assert.match(held.text, UNSAVED);
      assert.ok(held.inView, "the editor's notice is in view, beside its Save and Discard");
      assert.equal(await driver.execute(`return document.querySelector('[data-testid="pr-step"]') === null`), true, "the PR step stays closed");
      await editorFocused();
      await shoot("open-pr-held");

      // Escape discards, as the editor's hint says; then "Open PR…" opens the step with the keyboard in its title.
      await press(driver, KEY.escape);
      await driver.until(`return !document.querySelector(arguments[0]) && !document.querySelector('[data-testid="unsaved-edit-notice"]')`, [EDITOR]);
      await realClick('[data-testid="open-pr-step"]');
      await driver.until(`const title = document.querySelector('input[aria-label="PR title"]'); return title && title.value !== "" && document.activeElement === title`);
      const overlap = await driver.execute(
        `const box = document.querySelector('textarea[aria-label="PR description"]').getBoundingClientRect();
         const draft = document.querySelector('[data-testid="pr-step"] input[type="checkbox"]').closest("label").getBoundingClientRect();
         return box.bottom - draft.top;`,
      );
      assert.ok(overlap <= 0, `the description runs ${overlap} px under the draft switch`);
      await shoot("pr-step");
      await realClick('[data-testid="review-sheet"] button[aria-label="Close sheet"]');
      await driver.until(`return !document.querySelector('[data-testid="review-sheet"]')`);
    });
  }

  // Last: an opened PR changes the demo session for whatever would come after.
  it("opens the PR on Ctrl+Enter from the PR step's title", { timeout: 100_000 }, async () => {
    await openReview();
    await realClick('[data-testid="open-pr-step"]');
    await driver.until(`const title = document.querySelector('input[aria-label="PR title"]'); return title && title.value !== "" && document.activeElement === title`);
    await press(driver, KEY.control, KEY.enter);
    const opened = await driver.until(`return document.querySelector('[data-testid="review-sheet"] [data-testid="pr-opened"]')?.textContent`);
    assert.match(opened, /Opened\. https:\/\/git\.example\.test\/harbor\/pull\/\d+/);
  });
});
