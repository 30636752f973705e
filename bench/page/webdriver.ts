// The real window (WebKitGTK) driven through WebKitWebDriver, for the window benchmarks. Run them under
// `xvfb-run -a dbus-run-session`; the app must be a test build (automation).
import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { repoRoot } from "../../e2e/helpers/paths.ts";

/** The app under test: APP, or this tree's build. */
export const APP = process.env.APP ?? join(repoRoot, "build", "vostrel-desktop");

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export class RealWindow {
  private id = "";

  private constructor(
    private readonly base: string,
    private readonly driver: ChildProcess,
  ) {}

  /** Starts WebKitWebDriver with `env` (the app inherits it) and waits until it answers. */
  static async driver(env: NodeJS.ProcessEnv): Promise<RealWindow> {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore" });
    const window = new RealWindow(`http://127.0.0.1:${port}`, driver);
    for (let i = 0; ; i++) {
      try {
        await window.call("GET", "/status");
        return window;
      } catch (error) {
        if (i > 200) {
          driver.kill("SIGTERM");
          throw error;
        }
        await sleep(25);
      }
    }
  }

  async call(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = (await response.json()) as { value: unknown };
    if (!response.ok) throw new Error(`webdriver ${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  /** Launches the app; element look-ups wait up to `implicitMs`. */
  async open(implicitMs = 60_000): Promise<void> {
    const session = await this.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] } } },
    });
    this.id = (session as { sessionId: string }).sessionId;
    await this.call("POST", `/session/${this.id}/timeouts`, { implicit: implicitMs, script: 120_000 });
  }

  /** Waits for an element matching `css`. */
  async find(css: string): Promise<void> {
    await this.call("POST", `/session/${this.id}/element`, { using: "css selector", value: css });
  }

  /** Runs `fn` in the page with `args` and returns what it returns or resolves to. */
  async run<T>(fn: (...args: never[]) => unknown, ...args: unknown[]): Promise<T> {
    // The TypeScript loader names functions with a helper the page does not have.
    const script = `const done = arguments[arguments.length - 1];
      window.__name = window.__name || ((f) => f);
      Promise.resolve().then(() => (${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: value === undefined ? null : value }), (error) => done({ err: String(error) }));`;
    const answer = (await this.call("POST", `/session/${this.id}/execute/async`, { script, args })) as { ok?: T; err?: string };
    if (answer.err !== undefined) throw new Error(answer.err);
    return answer.ok as T;
  }

  async close(): Promise<void> {
    if (this.id) await this.call("DELETE", `/session/${this.id}`).catch(() => undefined);
    this.driver.kill("SIGTERM");
  }
}
