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
  context!: BrowserContext;
  page!: Page;
  private site!: StaticSite;
  private profile = mkdtempSync(join(tmpdir(), "vostrel-chromium-"));
  private deliveries: Promise<unknown> = Promise.resolve();

  constructor(world: EngineWorld = new EngineWorld()) {
    this.world = world;
    this.driver = new Driver(world.env());
    this.driver.onPush = (line) => this.forward(line);
  }

  // In order, one evaluate at a time, as the native side delivers them.
  private forward(line: PushedLine): void {
    this.deliveries = this.deliveries
      .then(() => this.page?.evaluate((text) => window.__vostrel_deliver?.(text), JSON.stringify([line])))
      .catch(() => undefined);
  }

  async start(options: { colorScheme?: "dark" | "light"; inApp?: boolean } = {}): Promise<Page> {
    this.site = await serveDist(webDist);
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: chromiumBinary,
      headless: true,
      args: CHROMIUM_ARGS,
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
    await this.context?.close().catch(() => undefined);
    await this.site?.close();
    await this.driver.close();
    await this.world.dispose();
    rmSync(this.profile, { recursive: true, force: true });
  }
}
