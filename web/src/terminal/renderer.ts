import { WebglAddon } from "@xterm/addon-webgl";
import type { ITerminalAddon, IDisposable, IEvent } from "@xterm/xterm";

export type RendererKind = "webgl" | "dom";

export interface WebglLike extends ITerminalAddon {
  readonly onContextLoss: IEvent<void>;
}

interface AddonHost {
  loadAddon(addon: ITerminalAddon): void;
}

function hasWebgl2(): boolean {
  try {
    return typeof document !== "undefined" && document.createElement("canvas").getContext("webgl2") !== null;
  } catch {
    return false;
  }
}

const createWebgl = (): WebglLike => {
  // Without a GPU (WebKitGTK under Xvfb, for one) there is no WebGL2: skip the add-on's set-up entirely.
  if (!hasWebgl2()) throw new Error("no WebGL2");
  return new WebglAddon();
};

/**
 * Prefers WebGL and falls back to the DOM renderer xterm.js keeps underneath. A lost context rebuilds
 * WebGL while retries are left; after that the DOM renderer stays.
 */
export function loadRenderer(
  terminal: AddonHost,
  report: (kind: RendererKind) => void,
  retries = 3,
  create: () => WebglLike = createWebgl,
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
