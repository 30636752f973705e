import type { ITerminalAddon, IDisposable, IEvent } from "@xterm/xterm";

export type RendererKind = "webgl" | "dom";

export interface WebglLike extends ITerminalAddon {
  readonly onContextLoss: IEvent<void>;
}

interface AddonHost {
  loadAddon(addon: ITerminalAddon): void;
}

export function hasWebgl2(): boolean {
  try {
    return typeof document !== "undefined" && document.createElement("canvas").getContext("webgl2") !== null;
  } catch {
    return false;
  }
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
    return () => new WebglAddon();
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
