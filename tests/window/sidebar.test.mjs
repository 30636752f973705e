// The sidebar in the real window (run by CTest under xvfb-run and dbus-run-session), with the real app and
// the stand-in engine's demo world: the session's goal panel at the usual and a small size, and the session
// list's keyboard cursor in both themes, with screenshots of each.
import assert from "node:assert/strict";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { shootBothThemes, showTheme } from "./page.mjs";
import { demoWorld, hasStandin, stopDaemon } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine (npm run build in standin-engine)"].filter(Boolean);

// The demo session whose goal is ready for its pull request: the panel shows milestones and "Review & open PR".
const READY = "sup-harbor-cli";
const TAB = "\uE004";

// WCAG contrast of two CSS colours, the first composited over the second where it is translucent.
const CONTRAST = `
  const rgba = (text) => {
    const [r, g, b, a = 1] = text.match(/[\\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a),
    g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a),
    a: 1,
  });
  // What an element's own box shows: its background over its ancestors' down to the first opaque one.
  const backdrop = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const colour = rgba(getComputedStyle(e).backgroundColor);
      if (colour.a > 0) layers.push(colour);
      if (colour.a >= 1) break;
    }
    return layers.reverse().reduce((below, top) => over(top, below), { r: 255, g: 255, b: 255, a: 1 });
  };
  const luminance = ({ r, g, b }) => {
    const linear = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const contrast = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
  };
`;

describe("the sidebar in the real window", { skip: missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}` }, () => {
  let driver, home;

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    const world = demoWorld("vostrel-sidebar-");
    home = world.home;
    driver = await WebDriver.start(desktopApp, { env: world.env });
    await driver.command("POST", "/timeouts", { script: 60_000 });
    await driver.until(`return document.querySelector('[data-testid^="tree-session-"]')`);
  });

  after(async () => {
    await driver?.quit();
    await stopDaemon(home);
  });

  // Asks for a window size and waits until the page has the size the window took (hints may hold it larger).
  const sizeTo = async (width, height) => {
    await driver.command("POST", "/window/rect", { width, height });
    const taken = await driver.command("GET", "/window/rect");
    await driver.until(`return innerWidth === arguments[0] && innerHeight === arguments[1]`, [taken.width, taken.height]);
    return `${taken.width}x${taken.height}`;
  };
  const press = (key) => driver.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }] });

  // The goal panel's identity line, measured against the pane that scrolls the panel.
  const IDENTITY = `
    const identity = document.querySelector('[data-testid="session-context"] [data-testid="session-identity"]');
    if (!identity || !document.querySelector('[data-testid="session-context"] [data-testid="goal-review"]')) return false;
    const box = identity.getBoundingClientRect();
    return { width: box.width, height: box.height, lineHeight: parseFloat(getComputedStyle(identity).lineHeight), text: identity.textContent, title: identity.title };`;
  // Scrolls each milestone and then "Review & open PR" into view inside the pane, saying where each stood, then
  // the pane to its end (or back to its top).
  const REACH = `
    const [toEnd, done] = arguments;
    const pane = document.querySelector('[data-testid="session-context"]');
    const parts = [...pane.querySelectorAll('[data-testid="milestone"], [data-testid="goal-review"]')];
    const places = parts.map((part) => {
      part.scrollIntoView({ block: "nearest" });
      const box = part.getBoundingClientRect();
      const view = pane.getBoundingClientRect();
      const inside = box.top >= view.top - 0.5 && box.bottom <= view.top + pane.clientHeight + 0.5;
      return { part: part.dataset.testid, inside, top: box.top, bottom: box.bottom, pane: [view.top, view.top + pane.clientHeight] };
    });
    const scrolled = pane.scrollTop > 0;
    pane.scrollTop = toEnd ? pane.scrollHeight : 0;
    const doc = document.scrollingElement;
    requestAnimationFrame(() => requestAnimationFrame(() => done({ places, scrolled, document: [doc.scrollTop, doc.scrollHeight - innerHeight] })));`;

  it("shows the goal panel's identity line whole, and its milestones and Review & open PR by scrolling the panel at 800x560", { timeout: 120_000 }, async () => {
    await driver.execute(`document.querySelector(\`[data-testid="tree-session-\${arguments[0]}"]\`).click()`, [READY]);
    for (const [width, height] of [
      [1280, 800],
      [800, 560],
    ]) {
      const size = await sizeTo(width, height);
      await driver.execute(`document.querySelector('[data-testid="session-context"]').scrollTop = 0`);
      const identity = await driver.until(IDENTITY);
      // A line of text high and wide, not squeezed to a sliver by the rest of the pane; whole in its title.
      assert.ok(identity.height >= identity.lineHeight - 1 && identity.width > 100, `at ${size} the identity line is ${JSON.stringify(identity)}`);
      assert.match(identity.text, new RegExp(`^${READY} · harbor · \\d+ agents?`));
      assert.equal(identity.title, identity.text);

      // The small size's screenshot shows the panel's end, the usual size's the whole panel from its top.
      const reach = await driver.executeAsync(REACH, [width === 800]);
      assert.deepEqual(
        reach.places.filter((place) => !place.inside),
        [],
        `at ${size}: ${JSON.stringify(reach)}`,
      );
      assert.deepEqual(reach.places.map((place) => place.part).slice(-1), ["goal-review"]);
      if (width === 800) assert.ok(reach.scrolled, `at ${size} the panel never scrolled: ${JSON.stringify(reach)}`);
      assert.deepEqual(reach.document, [0, 0]);
      await shootBothThemes(driver, (theme) => join(artifacts, `sidebar-goal-${size}-${theme}.png`));
    }
  });

  it("rings the session list's keyboard cursor in the accent, at least 3:1 against the row and the list in both themes", { timeout: 120_000 }, async () => {
    const size = await sizeTo(1280, 800);
    // Tabs into the list as a keyboard user does, then moves the cursor a row down.
    await driver.execute(`document.activeElement?.blur()`);
    let focused = false;
    for (let tabs = 0; tabs < 40 && !focused; tabs++) {
      await press(TAB);
      focused = await driver.execute(`return document.activeElement === document.querySelector('nav[aria-label="Sessions"]')`);
    }
    assert.ok(focused, "Tab reaches the session list");
    await press("j");
    const was = await driver.execute(`return document.documentElement.getAttribute("data-theme")`);
    for (const theme of ["dark", "light"]) {
      await showTheme(driver, theme);
      // Waits for one ringed row; what was last seen stays for the failure's message.
      const ring = await driver.until(
        `${CONTRAST}
         const list = document.querySelector('nav[aria-label="Sessions"]');
         const ringed = [...list.querySelectorAll("[data-row]")].filter((row) => getComputedStyle(row).outlineStyle !== "none");
         window.ringedRows = ringed.map((row) => row.dataset.row);
         if (ringed.length !== 1) return false;
         const row = ringed[0];
         const style = getComputedStyle(row);
         const accent = rgba(getComputedStyle(document.documentElement).getPropertyValue("--branch").trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => \`rgb(\${parseInt(r, 16)}, \${parseInt(g, 16)}, \${parseInt(b, 16)})\`));
         const colour = rgba(style.outlineColor);
         return {
           row: row.dataset.row,
           width: parseFloat(style.outlineWidth),
           accent: colour.r === accent.r && colour.g === accent.g && colour.b === accent.b && colour.a === 1,
           againstRow: contrast(colour, backdrop(row)),
           againstList: contrast(colour, backdrop(list)),
         };`,
      ).catch(async () => assert.fail(`${theme}: not one row ringed but ${JSON.stringify(await driver.execute("return window.ringedRows"))}`));
      assert.ok(ring.width >= 2, `${theme}: ${JSON.stringify(ring)}`);
      assert.ok(ring.accent, `${theme}: the ring is not the accent: ${JSON.stringify(ring)}`);
      assert.ok(ring.againstRow >= 3 && ring.againstList >= 3, `${theme}: ${JSON.stringify(ring)}`);
    }
    await driver.execute(
      `if (arguments[0] === null) document.documentElement.removeAttribute("data-theme");
       else document.documentElement.setAttribute("data-theme", arguments[0]);`,
      [was],
    );
    await shootBothThemes(driver, (theme) => join(artifacts, `sidebar-cursor-${size}-${theme}.png`));
  });
});
