import type { ITerminalAddon, IDisposable, IEvent } from "@xterm/xterm";

export type RendererKind = "webgl" | "dom";

export interface WebglLike extends ITerminalAddon {
  readonly onContextLoss: IEvent<void>;
}

interface AddonHost {
  loadAddon(addon: ITerminalAddon): void;
}

let webgl2: boolean | undefined;

/** Probed once a page: each probe is a WebGL context, and a page gets only a handful of those. */
export function hasWebgl2(): boolean {
  if (webgl2 !== undefined) return webgl2;
  try {
    const gl = typeof document !== "undefined" ? document.createElement("canvas").getContext("webgl2") : null;
    gl?.getExtension("WEBGL_lose_context")?.loseContext();
    webgl2 = gl !== null;
  } catch {
    webgl2 = false;
  }
  return webgl2;
}

let webglModule: Promise<typeof import("@xterm/addon-webgl")> | null = null;

/**
 * The WebGL add-on is a file of its own, fetched only where WebGL2 exists: without a GPU (WebKitGTK
 * under Xvfb, for one) the page never loads it. Answers how to make one, or null for the DOM renderer.
 */
export async function webglFactory(): Promise<(() => WebglLike) | null> {
  if (!hasWebgl2()) return null;
  webglModule ??= import("@xterm/addon-webgl");
  try {
    const { WebglAddon } = await webglModule;
    // Preserve the drawing buffer: WebKitGTK on a software GL (no GPU) otherwise stops presenting the
    // canvas after a few frames, and the pane looks frozen although its data keeps arriving.
    return () => new WebglAddon(true);
  } catch {
    webglModule = null;
    return null;
  }
}

/**
 * Prefers WebGL and falls back to the DOM renderer xterm.js keeps underneath. A lost context rebuilds
 * WebGL while retries are left; after that the DOM renderer stays.
 */
export function loadRenderer(
  terminal: AddonHost,
  report: (kind: RendererKind) => void,
  retries: number,
  create: () => WebglLike,
): RendererKind {
  let addon: WebglLike | undefined;
  try {
    addon = create();
    terminal.loadAddon(addon);
  } catch {
    try {
      addon?.dispose();
    } catch {
      // A half-activated add-on may not dispose cleanly; the DOM renderer is in place either way.
    }
    return "dom";
  }
  const loaded = addon;
  const lost: IDisposable = loaded.onContextLoss(() => {
    lost.dispose();
    loaded.dispose();
    report(retries > 0 ? loadRenderer(terminal, report, retries - 1, create) : "dom");
  });
  return "webgl";
}
