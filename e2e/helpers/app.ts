import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { Driver, type PushedLine } from "./driver.ts";
import { artifacts, chromiumBinary, webDist } from "./paths.ts";
import { EngineWorld } from "./standin.ts";
import { serveDist, type StaticSite } from "./staticServer.ts";

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

declare global {
  interface Window {
    __vostrelPost?: (message: { cmd: string; args: unknown }) => Promise<unknown>;
    __vostrel_deliver?: (batch: string) => void;
    webkit?: { messageHandlers: { vostrel: { postMessage: (message: { cmd: string; args: unknown }) => Promise<unknown> } } };
  }
}

/** The built page in Chromium, its native calls forwarded to the command driver. */
export class AppUnderTest {
  readonly world: EngineWorld;
  readonly driver: Driver;
  readonly calls: string[] = [];
  /** Errors the page threw after its first load. */
  readonly pageErrors: string[] = [];
  context!: BrowserContext;
  page!: Page;
  private site!: StaticSite;
  private profile = mkdtempSync(join(tmpdir(), "vostrel-chromium-"));
  private deliveries: Promise<unknown> = Promise.resolve();
  private deliveryErrors: string[] = [];
  private stopping = false;

  constructor(world: EngineWorld = new EngineWorld()) {
    this.world = world;
    this.driver = new Driver(world.env());
    this.driver.onPush = (line) => this.forward(line);
  }

  // In order, one evaluate at a time, as the native side delivers them. The page's deliver logs what a
  // handler throws and goes on with the batch, so what it logs while delivering is caught and kept too.
  private forward(line: PushedLine): void {
    const batch = JSON.stringify([line]);
    this.deliveries = this.deliveries
      .then(() =>
        this.page?.evaluate((text) => {
          const logged: string[] = [];
          const log = console.error;
          console.error = (...args: unknown[]) => {
            logged.push(args.map((a) => (a instanceof Error ? (a.stack ?? a.message) : String(a))).join(" "));
            log(...args);
          };
          try {
            window.__vostrel_deliver?.(text);
          } finally {
            console.error = log;
          }
          return logged;
        }, batch),
      )
      .then(
        (logged) => {
          for (const text of logged ?? []) this.deliveryFailed(batch, text);
        },
        (error: unknown) => {
          const text = error instanceof Error ? error.message : String(error);
          // A push that races a page load or the end of the run has no page to go to, as in the window.
          if (this.stopping || /Execution context was destroyed|navigat/i.test(text)) return;
          this.deliveryFailed(batch, text);
        },
      );
  }

  private deliveryFailed(batch: string, text: string): void {
    const failure = `delivering ${batch.slice(0, 200)}: ${text}`;
    this.deliveryErrors.push(failure);
    process.stderr.write(`e2e: ${failure}\n`);
  }

  /** Fails with every error seen while delivering pushes to the page since the last check. */
  async assertDelivered(): Promise<void> {
    await this.deliveries;
    const errors = this.deliveryErrors.splice(0);
    if (errors.length > 0) throw new Error(`errors while delivering events:\n${errors.join("\n")}`);
  }

  async start(options: { colorScheme?: "dark" | "light"; inApp?: boolean; chromiumArgs?: string[] } = {}): Promise<Page> {
    this.site = await serveDist(webDist);
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: chromiumBinary,
      headless: true,
      args: [...CHROMIUM_ARGS, ...(options.chromiumArgs ?? [])],
      viewport: { width: 1280, height: 800 },
      colorScheme: options.colorScheme ?? "dark",
    });
    if (options.inApp !== false) {
      await this.context.exposeBinding("__vostrelPost", async (_source, message: { cmd: string; args: unknown }) => {
        this.calls.push(message.cmd);
        return this.driver.call(message.cmd, message.args);
      });
      // Source text, not a function: the TypeScript loader's name helpers do not exist in the page.
      await this.context.addInitScript({
        content:
          "window.webkit = { messageHandlers: { vostrel: { postMessage: (text) => window.__vostrelPost(JSON.parse(text)).then(JSON.stringify) } } };",
      });
    }
    this.page = this.context.pages()[0] ?? (await this.context.newPage());
    await this.load();
    this.page.on("pageerror", (error) => this.pageErrors.push(error.message));
    return this.page;
  }

  /** A page load: the native page-load hook runs first, as the window's does. */
  async load(): Promise<void> {
    await this.driver.call("__page_load");
    await this.page.goto(this.site.url);
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(artifacts, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      await this.page.emulateMedia({ colorScheme: scheme });
      await this.page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) });
    }
  }

  async stop(): Promise<void> {
    const delivered = this.assertDelivered().then(
      () => null,
      (error: unknown) => error,
    );
    this.stopping = true;
    await this.context?.close().catch(() => undefined);
    await this.site?.close();
    await this.driver.close();
    await this.world.dispose();
    rmSync(this.profile, { recursive: true, force: true });
    const failure = await delivered;
    if (failure) throw failure;
  }
}
