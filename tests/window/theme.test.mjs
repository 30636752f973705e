// The theme in the real window (run by CTest under xvfb-run and dbus-run-session), the system preferring dark:
// a stored theme holds from the very first frame, set by the page's hashed inline script while the document
// is still being parsed (so before the app's module script can run); keyboard focus rings and checked boxes
// take the theme's accent in both themes.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { shootBothThemes, showTheme } from "./page.mjs";
import { demoWorld, hasStandin, stopDaemon } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const missing = [!desktopApp && "VOSTREL_DESKTOP_APP", !hasStandin && "a built stand-in engine"].filter(Boolean);
const skip = missing.length > 0 && !everyTestMustRun && `needs ${missing.join(", ")}`;

// The canvas of each theme, as index.css gives it.
const CANVAS = { dark: "rgb(8, 13, 11)", light: "rgb(244, 246, 246)" };

// Injected at each document's start (a test build's user script): records every change of the page's theme
// with whether the document was still being parsed, and what the first frame shows.
const WATCH = `
  (() => {
    const seen = (window.__themeSeen = { changes: [] });
    const theme = () => document.documentElement.getAttribute("data-theme");
    new MutationObserver(() => seen.changes.push({ theme: theme(), parsing: document.readyState === "loading" }))
      .observe(document, { attributes: true, subtree: true, attributeFilter: ["data-theme"] });
    requestAnimationFrame(() => {
      const starting = document.querySelector('[data-testid="starting"]');
      seen.firstFrame = {
        theme: theme(),
        systemDark: matchMedia("(prefers-color-scheme: dark)").matches,
        canvas: starting && getComputedStyle(starting).backgroundColor,
      };
    });
  })();`;

describe("the theme in the real window, the system preferring dark", { skip }, () => {
  let driver, home;

  before(async () => {
    assert.deepEqual(missing, [], "every test must run here");
    const world = demoWorld("vostrel-theme-", { GTK_THEME: "Adwaita:dark" });
    home = world.home;
    const watch = join(home, "watch-theme.js");
    writeFileSync(watch, WATCH);
    driver = await WebDriver.start(desktopApp, { env: { ...world.env, VOSTREL_TEST_USER_SCRIPT: watch } });
    await driver.command("POST", "/timeouts", { script: 60_000 });
    await driver.until(`return document.querySelector('[data-testid^="tree-session-"]')`);
  });

  after(async () => {
    await driver?.quit();
    if (home) await stopDaemon(home);
  });

  it("with nothing stored, shows the system's dark theme from the first frame", async () => {
    const seen = await driver.until(`return window.__themeSeen?.firstFrame && window.__themeSeen`);
    assert.deepEqual(seen.firstFrame, { theme: null, systemDark: true, canvas: CANVAS.dark });
    assert.deepEqual(seen.changes, []);
  });

  it("with light stored, is light from the first frame, set while the document is parsed", async () => {
    // Stored as the theme switch stores it, then the page loaded again: the stored choice is read at start.
    await driver.execute(`localStorage.setItem("vostrel.theme", "light"); window.__before = true;`);
    await driver.command("POST", "/refresh", {});
    const seen = await driver.until(`return !window.__before && window.__themeSeen?.firstFrame && window.__themeSeen`);
    assert.deepEqual(seen.firstFrame, { theme: "light", systemDark: true, canvas: CANVAS.light });
    assert.deepEqual(seen.changes[0], { theme: "light", parsing: true }, "set before the module script could run");
    await driver.until(`return document.querySelector('[data-testid^="tree-session-"]')`);
    const after = await driver.execute(
      `return { changes: window.__themeSeen.changes.map((c) => c.theme), body: getComputedStyle(document.body).backgroundColor };`,
    );
    assert.deepEqual(new Set(after.changes), new Set(["light"]), "never another theme on the way");
    assert.equal(after.body, CANVAS.light);
  });

  it("rings keyboard focus and fills checked boxes in the theme's accent, in both themes", async () => {
    // On the Inbox: a session's live terminal takes the focus when it starts, which may be any time.
    await driver.execute(`document.querySelector('[data-testid="inbox-link"]').click()`);
    await driver.until(
      `return document.querySelector('[data-testid="inbox-link"]').getAttribute("aria-current") === "page" &&
         !document.querySelector(".xterm-helper-textarea")`,
    );
    await driver.execute(
      `const probe = document.createElement("div");
       probe.id = "accent-probe";
       probe.style.cssText = "position:fixed;right:24px;bottom:24px;display:flex;gap:12px;padding:12px;z-index:99;background:var(--canvas)";
       probe.innerHTML = '<button id="probe-from">from</button><button id="probe-to">to</button><input type="checkbox" checked aria-label="probe box"><input type="radio" checked aria-label="probe radio">';
       document.body.append(probe);
       document.getElementById("probe-from").focus();`,
    );
    // Tab, as a keyboard user moves focus: the ring is the keyboard's.
    await driver.command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] }],
    });
    await driver.until(`return document.activeElement?.id === "probe-to"`);
    for (const theme of ["dark", "light"]) {
      await showTheme(driver, theme);
      const look = await driver.execute(
        `const accent = document.createElement("span");
         accent.style.color = "var(--branch)";
         document.body.append(accent);
         const expected = getComputedStyle(accent).color;
         accent.remove();
         const focused = getComputedStyle(document.activeElement);
         const [box, radio] = document.querySelectorAll("#accent-probe input");
         return {
           accent: expected,
           ring: [focused.outlineStyle, focused.outlineColor],
           box: getComputedStyle(box).accentColor,
           radio: getComputedStyle(radio).accentColor,
         };`,
      );
      assert.deepEqual(
        { ring: look.ring, box: look.box, radio: look.radio },
        { ring: ["solid", look.accent], box: look.accent, radio: look.accent },
        `the ${theme} theme's accent`,
      );
    }
    mkdirSync(artifacts, { recursive: true });
    await shootBothThemes(driver, (theme) => join(artifacts, `theme-focus-ring-${theme}.png`));
    await driver.execute(`document.getElementById("accent-probe").remove()`);
  });
});
