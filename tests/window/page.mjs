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

/** The window as it is now, saved to `path`. */
export async function shoot(driver, path) {
  const png = await driver.screenshot();
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, png);
}
