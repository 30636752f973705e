// The terminal pane's arithmetic and ordering, apart from xterm.js and React so it can be tested alone.
import type { Crop } from "./ptyView";

export const NO_CROP: Crop = { cols: 0, left: 0 };

export function cropInForce(crop: Crop): boolean {
  return crop.cols !== 0 || crop.left !== 0 || (crop.width !== undefined && crop.width !== null);
}

export interface Size {
  cols: number;
  rows: number;
}

/** The terminal's size for a fitted box: wider by the crop's columns, so the pane's extra width is off screen. */
export function wantedSize(fitted: Partial<Size> | undefined, crop: Crop): Size | null {
  if (!fitted || !Number.isFinite(fitted.cols) || !Number.isFinite(fitted.rows)) return null;
  return { cols: (fitted.cols as number) + crop.cols, rows: fitted.rows as number };
}

export interface CropLayout {
  /** Pixels the terminal moves left. */
  shift: number;
  /** Columns shown. */
  shown: number;
  /** Where the mask starts in pixels, or null when no mask is shown. */
  maskLeft: number | null;
  /** The size the desktop side hears of: never the widened one. */
  visible: Size;
}

export function cropLayout(size: Size, crop: Crop, cellWidth: number): CropLayout {
  const visibleCols = size.cols - crop.cols;
  const shown = crop.width !== undefined && crop.width !== null ? Math.min(visibleCols, crop.width) : visibleCols;
  return {
    shift: crop.left === 0 ? 0 : crop.left * cellWidth,
    shown,
    maskLeft: crop.cols === 0 ? null : shown * cellWidth,
    visible: { cols: visibleCols, rows: size.rows },
  };
}

/** A paste as the pane receives it: no escapes smuggled in, CR line ends, bracketed when the program asked. */
export function pasteData(text: string, bracketed: boolean): string | null {
  // eslint-disable-next-line no-control-regex -- removing these very characters is the point
  const clean = text.replace(/[\x1b\x9b]/g, "").replace(/\r?\n/g, "\r");
  if (clean === "") return null;
  return bracketed ? `\x1b[200~${clean}\x1b[201~` : clean;
}

/**
 * One input queue per pane: a paste reads the clipboard asynchronously, and keystrokes typed meanwhile
 * must not overtake it. With nothing pending, input goes straight through.
 */
export class InputQueue {
  private pending = 0;
  private tail: Promise<void> = Promise.resolve();

  constructor(
    private readonly write: (data: string) => void,
    private readonly gone: () => boolean,
  ) {}

  input(data: string): void {
    if (this.pending === 0) {
      this.write(data);
      return;
    }
    this.step(() => {
      if (!this.gone()) this.write(data);
    });
  }

  step(run: () => Promise<void> | void): void {
    this.pending++;
    this.tail = this.tail
      .then(run)
      .catch(() => {})
      .finally(() => {
        this.pending--;
      });
  }
}

/** What `croppedSelection` needs of a terminal. */
export interface SelectionSource {
  readonly cols: number;
  getSelectionPosition(): { start: { x: number; y: number }; end: { x: number; y: number } } | undefined;
  readonly buffer: {
    readonly active: {
      getLine(y: number): { readonly isWrapped: boolean; translateToString(trimRight?: boolean, start?: number, end?: number): string } | undefined;
    };
  };
}

/** The selection's text within the columns [from, to): what a cropped pane shows of it. */
export function croppedSelection(terminal: SelectionSource, from: number, to: number): string {
  const range = terminal.getSelectionPosition();
  if (!range) return "";
  const buffer = terminal.buffer.active;
  let text = "";
  for (let y = range.start.y; y <= range.end.y; y++) {
    const line = buffer.getLine(y);
    const continues = y < range.end.y && buffer.getLine(y + 1)?.isWrapped === true;
    const start = Math.max(from, y === range.start.y ? range.start.x : 0);
    const end = Math.min(to, y === range.end.y ? range.end.x : terminal.cols);
    if (line && end > start) {
      const piece = line.translateToString(false, start, end);
      text += continues ? piece : piece.replace(/\s+$/, "");
    }
    if (y < range.end.y && !continues) text += "\n";
  }
  return text;
}

export type KeyPlatform = "mac" | "other";

export function keyPlatform(): KeyPlatform {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform) ? "mac" : "other";
}

export type KeyAction =
  | { kind: "pass" }
  | { kind: "copy"; clear: boolean }
  | { kind: "send"; data: string }
  | { kind: "paste-desktop" }
  | { kind: "paste-event" };

type Keys = Pick<KeyboardEvent, "type" | "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">;

function letter(event: Keys, wanted: string): boolean {
  return event.key.toLowerCase() === wanted || event.code === `Key${wanted.toUpperCase()}`;
}

/** What a key-down does before the terminal sees it. */
export function keyAction(event: Keys, platform: KeyPlatform, has: { selection: boolean; copy: boolean; paste: boolean }): KeyAction {
  if (event.type !== "keydown") return { kind: "pass" };
  const ctrlAlone = event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;
  const metaAlone = event.metaKey && !event.shiftKey && !event.altKey && !event.ctrlKey;
  if (ctrlAlone && platform !== "mac" && letter(event, "c")) {
    return has.selection && has.copy ? { kind: "copy", clear: true } : { kind: "send", data: "\x1b[23;8~" };
  }
  if (metaAlone && letter(event, "c") && has.copy) {
    return has.selection ? { kind: "copy", clear: false } : { kind: "send", data: "\x1b[24;8~" };
  }
  if (metaAlone && letter(event, "v") && has.paste) return platform === "mac" ? { kind: "paste-event" } : { kind: "paste-desktop" };
  return { kind: "pass" };
}

export interface TerminalTheme {
  background?: string;
  foreground?: string;
  cursor?: string;
  selectionBackground?: string;
}

export function terminalTheme(style: Pick<CSSStyleDeclaration, "getPropertyValue">): TerminalTheme {
  const read = (name: string) => style.getPropertyValue(name).trim() || undefined;
  const cursor = read("--shell-cursor");
  return {
    background: read("--shell-bg"),
    foreground: read("--shell-ink"),
    cursor,
    selectionBackground: cursor && /^#[0-9a-fA-F]{6}$/.test(cursor) ? `${cursor}40` : undefined,
  };
}

export function isWebLink(uri: string): boolean {
  return /^https?:\/\//i.test(uri);
}

/** What `silenceIdentityAnswers` needs of a terminal. */
export interface QueryParser {
  readonly parser: { registerCsiHandler(id: { prefix?: string; final: string }, callback: () => boolean): unknown };
}

/**
 * A view's tmux client asks the terminal who it is as it attaches, and stops waiting after five seconds: an
 * answer later than that (a busy machine) reaches the pane's program as typed text. xterm.js's answers tell
 * tmux nothing it uses, so the terminal gives none.
 */
export function silenceIdentityAnswers(terminal: QueryParser): void {
  terminal.parser.registerCsiHandler({ final: "c" }, () => true);
  terminal.parser.registerCsiHandler({ prefix: ">", final: "c" }, () => true);
}
