// Page helpers the window tests share: finding and clicking by visible name, and the page's themes for
// screenshots.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

// Prepended to a script: the first visible element matching a selector whose text (or accessible name) is
// exactly the one given.
export const FIND = `
  const visible = (e) => e && e.getClientRects().length > 0;
  const named = (e) => (e.getAttribute("aria-label") ?? e.textContent).trim();
  const find = (selector, text, root = document) =>
    [...root.querySelectorAll(selector)].find((e) => visible(e) && (text === undefined || named(e) === text));
`;

/**
 * `until` waits for a script body that may use `find`; `click` clicks the enabled element it finds.
 * `driverOf` answers the driver when called, so a suite can make these before its driver starts.
 */
export function finder(driverOf) {
  const until = (body, args = []) => driverOf().until(`${FIND} ${body}`, args);
  const click = async (selector, name, within) => {
    const found = await until(
      `const root = arguments[2] ? document.querySelector(arguments[2]) : document;
       const e = root && find(arguments[0], arguments[1] ?? undefined, root);
       return e && !e.disabled ? e : null;`,
      [selector, name ?? null, within ?? null],
    );
    await driverOf().command("POST", `/element/${Object.values(found)[0]}/click`, {});
  };
  return { until, click };
}

/** Shows the page in `theme` (the stored choice untouched) and answers once a frame has drawn it. */
export function showTheme(driver, theme) {
  return driver.executeAsync(
    `const done = arguments[1]; document.documentElement.setAttribute("data-theme", arguments[0]);
     requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    [theme],
  );
}

/** A screenshot in each theme, to `pathOf(theme)`; the page's theme is restored afterwards. */
export async function shootBothThemes(driver, pathOf) {
  const was = await driver.execute(`return document.documentElement.getAttribute("data-theme")`);
  try {
    for (const theme of ["dark", "light"]) {
      await showTheme(driver, theme);
      const path = pathOf(theme);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, await driver.screenshot());
    }
  } finally {
    await driver.execute(
      `if (arguments[0] === null) document.documentElement.removeAttribute("data-theme");
       else document.documentElement.setAttribute("data-theme", arguments[0]);`,
      [was],
    );
  }
}

/** Clicks the theme switch (system → light → dark) until the stored choice is `theme`. */
export function useTheme(driver, theme) {
  return driver.until(
    `const button = document.querySelector('button[aria-label*="; switch to "][aria-label$=" theme"]');
     if (!button) return false;
     if (document.documentElement.dataset.theme === arguments[0]) return true;
     button.click();
     return false;`,
    [theme],
  );
}

/** Asks for a window size; answers the size the window took (hints may hold it larger) once the page has it. */
export async function sizeWindow(driver, width, height) {
  const before = await driver.execute(`return [innerWidth, innerHeight]`);
  await driver.command("POST", "/window/rect", { width, height });
  const taken = await driver.command("GET", "/window/rect");
  if (taken.width !== before[0] || taken.height !== before[1]) {
    await driver.until(`return innerWidth === arguments[0] && innerHeight === arguments[1]`, [taken.width, taken.height]);
  }
  return [taken.width, taken.height];
}

/** The window as it is now, saved to `path`. */
export async function shoot(driver, path) {
  const png = await driver.screenshot();
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, png);
}

/** Presses `keys` together (WebDriver key values: "\uE009" Control, "\uE007" Enter, "\uE00C" Escape). */
export function press(driver, ...keys) {
  return driver.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))] }],
  });
}

/** Types `text` key by key into whatever has the focus. */
export function typeText(driver, text) {
  return driver.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
  });
}

/** A real mouse click at a point of the viewport (a script's click() moves no focus and skips hit-testing). */
export function clickAt(driver, { x, y }) {
  return driver.command("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport" },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
}

/**
 * A real mouse click at the centre of the first element `selector` finds (whose text or accessible name is
 * `name`, when given), scrolled into view, once it is under its own centre and stands still there.
 */
export async function mouseClick(driver, selector, name = null) {
  await driver.execute(`window.mouseTarget = null;`);
  const at = await driver.until(
    `const found = [...document.querySelectorAll(arguments[0])].find((el) => arguments[1] === null ||
       el.textContent.trim() === arguments[1] || el.getAttribute("aria-label") === arguments[1]);
     if (!found || found.disabled || found.getAttribute("aria-disabled") === "true") return false;
     const box = found.getBoundingClientRect();
     const at = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
     const hit = document.elementFromPoint(at.x, at.y);
     if (!hit || !found.contains(hit)) {
       found.scrollIntoView({ block: "center" });
       window.mouseTarget = null;
       return false;
     }
     // Only once it stands still: a screen still loading moves what is below.
     const last = window.mouseTarget;
     window.mouseTarget = at;
     return last && last.x === at.x && last.y === at.y && at;`,
    [selector, name],
  );
  await clickAt(driver, at);
}
