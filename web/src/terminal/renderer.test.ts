import { describe, expect, it } from "vitest";
import type { ITerminalAddon } from "@xterm/xterm";
import { loadRenderer, type RendererKind, type WebglLike } from "./renderer";

function fakeWebgl() {
  const made: { lose: () => void; disposed: boolean }[] = [];
  const create = (): WebglLike => {
    const listeners = new Set<() => void>();
    const entry = { lose: () => [...listeners].forEach((l) => l()), disposed: false };
    made.push(entry);
    return {
      activate() {},
      dispose() {
        entry.disposed = true;
      },
      onContextLoss: (listener) => {
        listeners.add(listener as () => void);
        return { dispose: () => listeners.delete(listener as () => void) };
      },
    };
  };
  return { made, create };
}

describe("loadRenderer", () => {
  it("falls back to the DOM renderer when the WebGL add-on cannot load", () => {
    const loaded: ITerminalAddon[] = [];
    const disposed: string[] = [];
    const terminal = {
      loadAddon: (addon: ITerminalAddon) => {
        loaded.push(addon);
        throw new Error("WebGL2 not supported null");
      },
    };
    const made: WebglLike[] = [];
    const broken = (): WebglLike => {
      const addon = { activate() {}, dispose: () => disposed.push("webgl"), onContextLoss: () => ({ dispose() {} }) };
      made.push(addon);
      return addon;
    };
    expect(loadRenderer(terminal, () => {}, 3, broken)).toBe("dom");
    // The one add-on made was offered to the terminal, and that same add-on was disposed.
    expect(made).toHaveLength(1);
    expect(loaded).toEqual([made[0]]);
    expect(loaded[0]).toBe(made[0]);
    expect(disposed).toEqual(["webgl"]);
  });

  it("falls back when the add-on cannot even be made", () => {
    const create = (): WebglLike => {
      throw new Error("no WebGL2");
    };
    expect(loadRenderer({ loadAddon() {} }, () => {}, 3, create)).toBe("dom");
  });

  it("rebuilds WebGL after each of three context losses and leaves the DOM renderer at the fourth", () => {
    const { made, create } = fakeWebgl();
    const reports: RendererKind[] = [];
    const loaded: ITerminalAddon[] = [];
    expect(loadRenderer({ loadAddon: (a) => loaded.push(a) }, (kind) => reports.push(kind), 3, create)).toBe("webgl");
    for (let loss = 0; loss < 4; loss++) made[loss].lose();
    expect(reports).toEqual(["webgl", "webgl", "webgl", "dom"]);
    expect(loaded).toHaveLength(4);
    expect(made.map((m) => m.disposed)).toEqual([true, true, true, true]);
    // A stale add-on's second loss reports nothing more.
    made[0].lose();
    expect(reports).toHaveLength(4);
  });
});
