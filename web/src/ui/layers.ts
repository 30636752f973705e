// Layers over the page: where a popup goes beside its anchor, and which open layer Escape closes.

export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  top: number;
  left: number;
  /** The most the popup may be tall where it goes; it scrolls inside beyond that. */
  maxHeight: number;
  above: boolean;
}

export const POPUP_GAP = 4;
export const WINDOW_MARGIN = 8;

/**
 * Below the anchor when the popup fits there, else above when there is more room above; lined up with the
 * anchor's left (`start`) or right (`end`) edge and shifted to stay inside the window.
 */
export function placePopup(anchor: AnchorRect, popup: Size, view: Size, align: "start" | "end" = "start"): Placement {
  const below = Math.max(0, view.height - WINDOW_MARGIN - (anchor.bottom + POPUP_GAP));
  const aboveRoom = Math.max(0, anchor.top - POPUP_GAP - WINDOW_MARGIN);
  let top: number;
  let maxHeight: number;
  let above = false;
  if (popup.height <= below || below >= aboveRoom) {
    top = anchor.bottom + POPUP_GAP;
    maxHeight = below;
  } else {
    above = true;
    maxHeight = aboveRoom;
    top = anchor.top - POPUP_GAP - Math.min(popup.height, aboveRoom);
  }
  const wanted = align === "start" ? anchor.left : anchor.right - popup.width;
  const rightmost = view.width - WINDOW_MARGIN - popup.width;
  const left = Math.max(WINDOW_MARGIN, Math.min(wanted, rightmost));
  return { top, left, maxHeight, above };
}

export type LayerKind = "popup" | "sheet" | "dialog";

// A popup shows over a sheet, a sheet over a dialog's page; among equals the newest is on top.
const RANK: Record<LayerKind, number> = { popup: 2, sheet: 1, dialog: 0 };

interface OpenLayer {
  kind: LayerKind;
  order: number;
  close: () => void;
}

/** The page's open layers; Escape closes the topmost, wherever the focus is. */
export class LayerStack {
  private layers: OpenLayer[] = [];
  private opened = 0;

  open(kind: LayerKind, close: () => void): () => void {
    const layer = { kind, order: ++this.opened, close };
    this.layers.push(layer);
    return () => {
      this.layers = this.layers.filter((open) => open !== layer);
    };
  }

  top(): OpenLayer | undefined {
    let best: OpenLayer | undefined;
    for (const layer of this.layers) {
      if (!best || RANK[layer.kind] > RANK[best.kind] || (RANK[layer.kind] === RANK[best.kind] && layer.order > best.order)) best = layer;
    }
    return best;
  }

  get size(): number {
    return this.layers.length;
  }

  /** Escape as the window sees it: a key some control already handled (prevented or stopped) is its own. */
  onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    const top = this.top();
    if (!top) return;
    event.preventDefault();
    top.close();
  };
}

export const layers = new LayerStack();

let listening = false;

/** Registers an open layer with the page's one Escape listener; answers its removal. */
export function openLayer(kind: LayerKind, close: () => void): () => void {
  if (!listening && typeof window !== "undefined") {
    listening = true;
    window.addEventListener("keydown", layers.onKeyDown);
  }
  return layers.open(kind, close);
}
