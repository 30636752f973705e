// Menus, lists and sheets in the real window (run by CTest under xvfb-run and dbus-run-session), with the real
// app and the stand-in engine's demo world: every choice of a menu can be reached where it shows, Escape
// closes the topmost layer wherever the focus is, and Ctrl+` puts the keyboard in the new shell.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebDriver } from "./harness.mjs";
import { mouseClick as mouseClickOn, press as pressKeys, shoot as saveShot, typeText, useTheme as useThemeSwitch } from "./page.mjs";
import { demoWorld, hasStandin } from "./worlds.mjs";

const desktopApp = process.env.VOSTREL_DESKTOP_APP;
const artifacts = process.env.VOSTREL_ARTIFACTS ?? join(tmpdir(), "vostrel-window-artifacts");
const everyTestMustRun = process.env.VOSTREL_REQUIRE_ALL_TESTS === "1" || process.env.CI === "true";
const hasTmux = spawnSync("tmux", ["-V"]).status === 0;
const missing = [
  !desktopApp && "VOSTREL_DESKTOP_APP",
  !hasStandin && "a built stand-in engine (npm run build in standin-engine)",
  !hasTmux && "tmux",
].filter(Boolean);

const SIZES = [
  { name: "1280x800", width: 1280, height: 800 },
  { name: "900x600", width: 900, height: 600 },
];
const KEY = { escape: "\uE00C", control: "\uE009", enter: "\uE007" };

describe("menus, Escape and focus in the real window", () => {
  let driver, home;

  before(async () => {
    if (missing.length > 0) return;
    const world = demoWorld("vostrel-layers-");
    home = world.home;
    driver = await WebDriver.start(desktopApp, {
      env: world.env,
    });
  });

  after(async () => {
    await driver?.quit();
    try {
      process.kill(JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")).pid, "SIGTERM");
    } catch {
      // Gone with the app already.
    }
  });

  const skipWithout = (t) => {
    if (missing.length === 0) return false;
    assert.ok(!everyTestMustRun, `every test must run, and this one needs ${missing.join(", ")}`);
    t.skip(`needs ${missing.join(", ")}`);
    return true;
  };

  // Clicks the first element matching `selector` (whose text or accessible name is `name`, when given).
  const click = (selector, name = null, within = null) =>
    driver.until(
      `const scope = arguments[2] ? document.querySelector(arguments[2]) : document;
       const found = scope && [...scope.querySelectorAll(arguments[0])].find((el) => arguments[1] === null ||
         el.textContent.trim() === arguments[1] || el.getAttribute("aria-label") === arguments[1]);
       if (!found || found.disabled || found.getAttribute("aria-disabled") === "true") return false;
       found.scrollIntoView({ block: "nearest" });
       found.click();
       return true;`,
      [selector, name, within],
    );
  const mouseClick = (selector, name = null) => mouseClickOn(driver, selector, name);
  const useTheme = (theme) => useThemeSwitch(driver, theme);
  const shoot = (name) => saveShot(driver, join(artifacts, `${name}.png`));
  const press = (...keys) => pressKeys(driver, ...keys);
  const type = (text) => typeText(driver, text);
  const resize = async ({ width, height }) => {
    await driver.command("POST", "/window/rect", { width, height });
    await driver.until(`return window.innerWidth <= arguments[0] && Math.abs(window.innerHeight - arguments[1]) < 80`, [width, height]);
  };
  // Each element matching `selector` that is not the element under its own centre (or inside it), by name.
  const unreachable = (selector) =>
    driver.execute(
      `return [...document.querySelectorAll(arguments[0])].filter((el) => {
         const box = el.getBoundingClientRect();
         const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
         return !hit || !el.contains(hit);
       }).map((el) => el.textContent.trim());`,
      [selector],
    );
  const focusedName = () =>
    driver.execute(`const el = document.activeElement; return el ? (el.getAttribute("aria-label") || el.textContent.trim() || el.tagName) : null;`);

  it("reaches every item of the Allow menu and every project, closes menus on Escape and gives focus back, in both themes and sizes", { timeout: 200_000 }, async (t) => {
    if (skipWithout(t)) return;
    for (const size of SIZES) {
      await resize(size);
      for (const theme of ["dark", "light"]) {
        await useTheme(theme);

        // The permission ask's "more ways to allow" menu, in a card that clips what overflows it.
        await click('[data-testid="inbox-link"]');
        await mouseClick('#ask-ask-git-push-main button[aria-label="More ways to allow"]');
        await driver.until(`return document.querySelector('[role="menu"][aria-label="Allow"]')`);
        const items = await driver.execute(`return document.querySelectorAll('[role="menu"][aria-label="Allow"] [role="menuitem"]').length`);
        assert.ok(items >= 3, `the Allow menu shows its entries (${items})`);
        assert.deepEqual(await unreachable('[role="menu"][aria-label="Allow"] [role="menuitem"]'), [], `${size.name} ${theme}: every Allow entry is under its own centre`);
        assert.equal(await driver.execute(`return document.activeElement?.getAttribute("role")`), "menuitem", "the opened menu has the focus");
        await shoot(`layers-allow-menu-${size.name}-${theme}`);
        await press(KEY.escape);
        await driver.until(`return !document.querySelector('[role="menu"]')`);
        assert.equal(await focusedName(), "More ways to allow", "Escape gives the focus back to the toggle");

        // The New session project field's list, below a form section that scrolls.
        await click("button", "+ New session");
        await mouseClick('input[role="combobox"][aria-label="Repo"]');
        await driver.until(`return document.querySelectorAll('[role="listbox"][aria-label="Projects"] [role="option"]').length >= 3`);
        assert.deepEqual(await unreachable('[role="listbox"][aria-label="Projects"] [role="option"]'), [], `${size.name} ${theme}: every project is under its own centre`);
        assert.equal(await driver.execute(`return document.scrollingElement.scrollTop`), 0, "the open list moves nothing under it");
        await shoot(`layers-project-list-${size.name}-${theme}`);
        await press(KEY.escape);
        await driver.until(`return !document.querySelector('[role="listbox"]')`);

        // A session's "⋯" menus: the agent's menu with the session's close, over the terminal.
        await click('[data-row="session:sup-atlas-login"]');
        await mouseClick('[data-testid="agent-menu"] button[aria-label="More actions"]');
        await driver.until(`return document.querySelector('[role="menu"][aria-label="Agent actions"]')`);
        assert.deepEqual(await unreachable('[role="menu"] [role="menuitem"]'), [], `${size.name} ${theme}: every agent action is under its own centre`);
        await press("\uE015"); // ArrowDown
        assert.equal(await driver.execute(`return [...document.querySelectorAll('[role="menu"] [role="menuitem"]:not(:disabled)')].indexOf(document.activeElement)`), 1, "the arrow moves to the next item");
        await shoot(`layers-agent-menu-${size.name}-${theme}`);
        await press(KEY.escape);
        await driver.until(`return !document.querySelector('[role="menu"]')`);
        assert.equal(await focusedName(), "More actions", "Escape gives the focus back to the ⋯ toggle");

        // The organization's role chooser, in Settings.
        await click("#root nav[aria-label=Pages] *", "Settings");
        await click("button", "Organization approvals");
        // The section loads its record as it opens and may render its form again meanwhile: click until it opens.
        for (let tries = 0; ; tries++) {
          await mouseClick('form[aria-label="Organization approval limits"] button[aria-haspopup="dialog"]');
          const shown = await driver.until(
            `return document.querySelector('[role="dialog"][aria-label="Approval roles"] li button') ? "open" : Date.now() > arguments[0] && "closed"`,
            [Date.now() + 3000],
          );
          if (shown === "open") break;
          assert.ok(tries < 3, `${size.name} ${theme}: the role chooser opens`);
        }
        assert.deepEqual(await unreachable('[role="dialog"][aria-label="Approval roles"] li button'), [], `${size.name} ${theme}: every role is under its own centre`);
        assert.equal(await driver.execute(`return document.activeElement?.getAttribute("aria-label")`), "Search approval roles", "the chooser's search takes the focus");
        await shoot(`layers-org-chooser-${size.name}-${theme}`);
        await press(KEY.escape);
        await driver.until(`return !document.querySelector('[role="dialog"][aria-label="Approval roles"]')`);
        await click("button", "Hide organization approvals");
      }
    }
    await resize(SIZES[0]);
  });

  it("closes the review sheet on Escape after Open PR… then ‹ Back, with the focus on the body", { timeout: 100_000 }, async (t) => {
    if (skipWithout(t)) return;
    await useTheme("dark");
    await click('[data-row="session:sup-harbor-cli"]');
    await click('[data-testid="goal-review"]');
    await driver.until(`return document.querySelector('[data-testid="review-sheet"]')`);
    await mouseClick('[data-testid="open-pr-step"]');
    await mouseClick("button", "‹ Back");
    await driver.until(`return document.querySelector('[data-testid="open-pr-step"]')`);
    await shoot("layers-review-sheet-back-dark");
    // ‹ Back unmounts the focused button: the focus falls out of the sheet, where the sheet's own keys miss it.
    const focused = await driver.execute(`const el = document.activeElement; return el === document.body ? "body" : el?.outerHTML.slice(0, 80);`);
    await press(KEY.escape);
    await driver.until(`return !document.querySelector('[data-testid="review-sheet"]') || Date.now() > arguments[0]`, [Date.now() + 3000]);
    assert.equal(await driver.execute(`return document.querySelector('[data-testid="review-sheet"]') === null`), true, `Escape closes the sheet (focus on ${focused})`);
  });

  it("puts the keyboard in the shell that Ctrl+` opens: pwd runs there, not in the task box", { timeout: 100_000 }, async (t) => {
    if (skipWithout(t)) return;
    await click("button", "+ New session");
    await driver.until(`return document.activeElement?.tagName === "TEXTAREA"`);
    await press(KEY.control, "`");
    await driver.until(`return document.querySelector('[data-testid="terminal-panel"] [data-testid="terminal"][data-view="live"]')`);
    await type("pwd");
    await press(KEY.enter);
    const server = `vostrel-standin-${JSON.parse(readFileSync(join(home, ".vostrel", "daemon.json"), "utf8")).pid}`;
    let panes = "";
    for (let tries = 0; tries < 200 && !/\bpwd\s*\n\//.test(panes); tries++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      const list = spawnSync("tmux", ["-L", server, "list-panes", "-a", "-F", "#{pane_id}"], { encoding: "utf8" }).stdout ?? "";
      panes = list
        .split("\n")
        .filter(Boolean)
        .map((pane) => spawnSync("tmux", ["-L", server, "capture-pane", "-p", "-t", pane], { encoding: "utf8" }).stdout ?? "")
        .join("\n");
    }
    await shoot("layers-terminal-pwd-dark");
    assert.match(panes, /\bpwd\s*\n\//, "the shell ran pwd");
    assert.equal(await driver.execute(`return document.querySelector('form[aria-label="Start a session"] textarea')?.value ?? ""`), "");
  });
});
