// The page's layout in the real window (run by CTest under xvfb-run and dbus-run-session): the window's
// minimum size and what still fits there, a document that never scrolls, and screenshots of the screens in
// both themes at 1280x800 and at the minimum size. The engine is the stand-in with its demo world.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { shootBothThemes, showTheme, sizeWindow } from "./page.mjs";
import { demoWorld, hasStandin } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine (npm run build in standin-engine)"].filter(Boolean);

// The screens a user reaches from the sidebar, each with what shows once it is on screen.
const SCREENS = [
  ["inbox", `document.querySelector('[data-testid="inbox-link"]')`, `section[aria-label="Inbox"]`],
  ["new-session", `[...document.querySelectorAll("aside button")].find((b) => b.textContent.trim() === "+ New session")`, `form[aria-label="Start a session"]`],
  ["knowledge", `[...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent === "Knowledge")`, `main h1`],
  ["agents", `[...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent === "Agents")`, `main button[aria-pressed]`],
  // Settings is shown once every section above the permissions has loaded: one arriving later pushes an
  // opened view out of sight.
  [
    "settings",
    `[...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent === "Settings")`,
    [`[data-testid="permissions-settings"]`, `#this-repo`, `[aria-label="Claude permission mode"] [aria-checked="true"]`],
  ],
  ["account", `[...document.querySelectorAll('nav[aria-label="Pages"] button')].find((b) => b.textContent === "Account")`, `main h1`],
  ["session", `document.querySelector('[data-testid^="tree-session-"]')`, `[data-testid="session-bar"]`],
];

// What every screen must hold to: the document is exactly the window (nothing can scroll it, so nothing can
// shift the app inside it), the sidebar starts at the window's top, no visible text needs an emoji font, and
// a screen that scrolls itself is the only scroller in the main area.
const STEADY = `
  const doc = document.scrollingElement;
  // A screen that scrolls itself leaves the main area still: two nested scrollers would shift the whole screen.
  const main = document.querySelector('[data-testid="main"]');
  const screen = main.lastElementChild;
  const innerScrolls = screen !== null && getComputedStyle(screen).overflowY === "auto";
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const emoji = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (/[\\p{Emoji_Presentation}\\uFE0F]/u.test(node.data) && node.parentElement?.getClientRects().length) emoji.push(node.data.trim());
  }
  return {
    scroll: [doc.scrollWidth, doc.scrollHeight, doc.scrollTop],
    window: [innerWidth, innerHeight, 0],
    sidebarTop: document.querySelector('aside[aria-label="Sidebar"]').getBoundingClientRect().top,
    emoji,
    mainOverflow: innerScrolls ? main.scrollHeight - main.clientHeight : 0,
  };`;

// The mean lightness (0 to 1) of an 8-bit RGB or RGBA PNG, as WebDriver's screenshots are.
function meanLightness(png) {
  let at = 8, width, height, channels;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      assert.equal(body[8], 8, "8-bit channels");
      channels = { 2: 3, 6: 4 }[body[9]];
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const line = Buffer.alloc(stride), previous = Buffer.alloc(stride);
  let sum = 0;
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      const p = a + b - c, [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      line[x] = (row[x] + predictor) & 0xff;
    }
    for (let x = 0; x < stride; x += channels) sum += (0.2126 * line[x] + 0.7152 * line[x + 1] + 0.0722 * line[x + 2]) / 255;
    line.copy(previous);
  }
  return sum / (width * height);
}

describe("the window's layout at its minimum and its usual size", { skip: missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}` }, () => {
  let driver, home, minimum;

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    const world = demoWorld("vostrel-layout-");
    home = world.home;
    driver = await WebDriver.start(desktopApp, {
      env: world.env,
    });
    await driver.command("POST", "/timeouts", { script: 60_000 });
    await driver.until(`return document.querySelector('[data-testid^="tree-session-"]')`);
  });

  after(async () => {
    await driver?.quit();
    try {
      process.kill(JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")).pid, "SIGTERM");
    } catch {
      // Gone with the app already.
    }
  });

  const sizeTo = (width, height) => sizeWindow(driver, width, height);
  const show = async ([, control, marker]) => {
    await driver.until(`const c = ${control}; if (!c) return false; c.click(); return true`);
    await driver.until(`return arguments[0].every((m) => document.querySelector(m) !== null)`, [[marker].flat()]);
  };
  const click = (selector, name) =>
    driver.until(
      `const found = [...document.querySelectorAll(arguments[0])].find((e) => (e.getAttribute("aria-label") ?? e.textContent).trim() === arguments[1]);
       if (!found) return false;
       found.click();
       return true;`,
      [selector, name],
    );
  // Both themes, the stored choice untouched; the frame after the theme changes is the one shot.
  const shoot = async (name) => {
    const [width, height] = await driver.execute(`return [innerWidth, innerHeight]`);
    await shootBothThemes(driver, (theme) => join(artifacts, `layout-${name}-${width}x${height}-${theme}.png`));
  };


  // Opens the review sheet of a session the engine says is ready for its pull request.
  const openReview = async () => {
    const { port, token } = JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8"));
    const rows = await driver.execute(`return [...document.querySelectorAll('[data-testid^="tree-session-"]')].map((r) => r.dataset.testid)`);
    let ready;
    for (const row of rows) {
      const id = row.slice("tree-session-".length);
      const answer = await fetch(`http://127.0.0.1:${port}/v1/sessions/${encodeURIComponent(id)}/pr/readiness`, { headers: { authorization: `Bearer ${token}` } });
      if (answer.ok && (await answer.json()).ready === true) {
        ready = row;
        break;
      }
    }
    assert.ok(ready, "a session of the demo world is ready for its pull request");
    await driver.execute(`document.querySelector(\`[data-testid="\${arguments[0]}"]\`).click()`, [ready]);
    await driver.until(
      `const review = document.querySelector('[data-testid="session-context"] [data-testid="goal-review"]');
       review?.click();
       return Boolean(review);`,
    );
  };

  it("can't be made smaller than its minimum, which is at most 900x600", async () => {
    minimum = await sizeTo(400, 300);
    assert.ok(minimum[0] > 400 && minimum[1] > 300, `the window took ${minimum.join("x")}`);
    assert.ok(minimum[0] <= 900 && minimum[1] <= 600, `the minimum ${minimum.join("x")} is above 900x600`);
  });

  it("shows three full session rows at the minimum size, the session's context giving way", { timeout: 120_000 }, async () => {
    await sizeTo(...minimum);
    await show(SCREENS.find(([name]) => name === "session"));
    // The rows' bottoms against the list's visible bottom, the list scrolled to its top.
    const rowsInView = (selector) =>
      driver.execute(
        `const list = document.querySelector('nav[aria-label="Sessions"]');
         list.scrollTop = 0;
         const box = list.getBoundingClientRect();
         const bottom = Math.min(box.top + list.clientHeight, innerHeight);
         return [...list.querySelectorAll(arguments[0])].slice(0, 3).map((row) => {
           const r = row.getBoundingClientRect();
           return r.top >= box.top && r.bottom <= bottom + 0.5;
         });`,
        [selector],
      );
    // As it opens, every session's agents show under it: three rows of the list, whatever their kind.
    assert.deepEqual(await rowsInView("[data-row]"), [true, true, true]);
    const context = await driver.execute(
      `const pane = document.querySelector('[data-testid="session-context"]');
       return { shown: pane.clientHeight, needs: pane.scrollHeight };`,
    );
    assert.ok(context.shown < context.needs, `the session's context kept its ${context.needs} px`);
    await shoot("session-rows");

    // With the agents folded away, three sessions' own rows.
    await driver.until(
      `const open = [...document.querySelectorAll('nav[aria-label="Sessions"] button[aria-label^="Hide "]')];
       open.forEach((b) => b.click());
       return open.length === 0;`,
    );
    assert.deepEqual(await rowsInView('[data-testid^="tree-session-"]'), [true, true, true]);
    await shoot("session-folded");
  });

  for (const size of ["usual", "minimum"]) {
    it(`never scrolls the document, on any screen or as a Permissions view opens, at the ${size} size`, { timeout: 180_000 }, async () => {
      await sizeTo(...(size === "usual" ? [1280, 800] : minimum));
      for (const screen of SCREENS) {
        await show(screen);
        const steady = await driver.execute(STEADY);
        assert.deepEqual(steady.scroll, steady.window, `${screen[0]}: the document is ${steady.scroll.join(" x ")}`);
        assert.equal(steady.sidebarTop, 0, screen[0]);
        assert.deepEqual(steady.emoji, [], screen[0]);
        assert.equal(steady.mainOverflow, 0, `${screen[0]}: the main area scrolls too`);
        await shoot(screen[0]);
      }

      // Each view replaces the overview in place; it comes into view and the document stays put.
      await show(SCREENS.find(([name]) => name === "settings"));
      for (const [button, panel, name] of [
        ["Open advanced view", '[data-testid="rules"]', "permissions-advanced"],
        ["Manage saved actions", '[data-testid="saved"]', "permissions-saved"],
      ]) {
        await click("button", button);
        // Waits for the panel's top to come into view; what was last seen stays for the failure's message.
        const place = `const panel = document.querySelector(arguments[0]);
           if (!panel) return false;
           const box = document.querySelector('[data-testid="main"]').getBoundingClientRect();
           const top = panel.getBoundingClientRect().top;
           window.lastPanelPlace = {
             top,
             main: [box.top, box.bottom],
             scrolled: [...document.querySelectorAll("*")].filter((e) => e.scrollTop > 0).map((e) => [e.tagName, e.className.slice(0, 40), e.scrollTop]),
           };
           return top >= box.top && top < box.bottom;`;
        const inView = await driver.until(place, [panel]).catch(() => false);
        assert.ok(inView, `${button}: the panel never came into view: ${JSON.stringify(await driver.execute("return window.lastPanelPlace"))}`);
        const steady = await driver.execute(STEADY);
        assert.deepEqual(steady.scroll, steady.window, `${button}: the document is ${steady.scroll.join(" x ")}`);
        assert.equal(steady.sidebarTop, 0, button);
        assert.equal(steady.mainOverflow, 0, `${button}: the main area scrolls too`);
        await shoot(name);
        await click("button", "← Back to permissions");
      }

      // Selects follow the theme: as drawn, a dark field in the dark theme and a light one in the light theme.
      const select = Object.values(await driver.execute(`return document.querySelector("main select")`))[0];
      for (const [theme, dark] of [["dark", true], ["light", false]]) {
        await showTheme(driver, theme);
        const lightness = meanLightness(await driver.screenshot(select));
        assert.equal(lightness < 0.5, dark, `a select in the ${theme} theme is ${lightness.toFixed(2)} light`);
      }
      await driver.execute(`document.documentElement.removeAttribute("data-theme")`);
    });
  }

  it("keeps the review sheet's diff at least 400 px wide at the minimum and the usual size", { timeout: 120_000 }, async () => {
    for (const size of [minimum, [1280, 800]]) {
      await sizeTo(...size);
      await show(SCREENS.find(([name]) => name === "session"));
      await openReview();
      const widths = await driver.until(
        `const diff = document.querySelector('[data-testid="file-diff"]');
         if (!diff) return false;
         const sheet = document.querySelector('[data-testid="review-sheet"] [role="dialog"]').getBoundingClientRect();
         const files = document.querySelector('nav[aria-label="Changed files"]').getBoundingClientRect();
         const d = diff.getBoundingClientRect();
         return { diff: d.width, inside: d.left >= sheet.left && d.right <= sheet.right, files: files.width > 0 && files.height > 0 };`,
      );
      assert.ok(widths.diff >= 400, `at ${size.join("x")} the diff is ${widths.diff} px wide`);
      assert.ok(widths.inside && widths.files, JSON.stringify(widths));
      await shoot("review");
      await click("button", "Close sheet");
      await driver.until(`return !document.querySelector('[data-testid="review-sheet"]')`);
    }
  });

  it("shows the status line's chips whole at 1280x800", async () => {
    await sizeTo(1280, 800);
    const chips = await driver.until(
      `const chips = [...document.querySelectorAll('[data-testid="provider-problem"], [data-testid="usage-reading"]')];
       return chips.length > 0 && chips.map((c) => ({ text: c.textContent, cut: c.scrollWidth > c.clientWidth }));`,
    );
    assert.deepEqual(
      chips.filter((c) => c.cut),
      [],
    );
  });
});
