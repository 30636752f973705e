// The real window (WebKitGTK) driven through WebKitWebDriver, for the window benchmarks: the window tests'
// driver (tests/window/harness.mjs), with the page's functions run as scripts. Run them under
// `xvfb-run -a dbus-run-session`; the app must be a test build (automation).
import { join } from "node:path";
import { repoRoot } from "../../e2e/helpers/paths.ts";
import { WebDriver } from "../../tests/window/harness.mjs";

/** The app under test: APP, or this tree's build. */
export const APP = process.env.APP ?? join(repoRoot, "build", "vostrel-desktop");

export class RealWindow {
  private constructor(private readonly driver: WebDriver) {}

  /** Starts the app with `env` and attaches to it; element look-ups wait up to `implicitMs`. */
  static async open(env: NodeJS.ProcessEnv, implicitMs = 60_000): Promise<RealWindow> {
    const driver = await WebDriver.start(APP, { env });
    const window = new RealWindow(driver);
    try {
      await driver.command("POST", "/timeouts", { implicit: implicitMs, script: 120_000 });
      return window;
    } catch (error) {
      await window.close();
      throw error;
    }
  }

  /** Waits for an element matching `css`. */
  async find(css: string): Promise<void> {
    await this.driver.command("POST", "/element", { using: "css selector", value: css });
  }

  /** Runs `fn` in the page with `args` and returns what it returns or resolves to. */
  async run<T>(fn: (...args: never[]) => unknown, ...args: unknown[]): Promise<T> {
    // The TypeScript loader names functions with a helper the page does not have.
    const script = `const done = arguments[arguments.length - 1];
      window.__name = window.__name || ((f) => f);
      Promise.resolve().then(() => (${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: value === undefined ? null : value }), (error) => done({ err: String(error) }));`;
    const answer = (await this.driver.executeAsync(script, args)) as { ok?: T; err?: string };
    if (answer.err !== undefined) throw new Error(answer.err);
    return answer.ok as T;
  }

  close(): Promise<void> {
    return this.driver.quit();
  }
}
