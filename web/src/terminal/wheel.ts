// The pane has no scrollback of its own: tmux scrolls. While the pane's program tracks the mouse, wheel
// turns over the terminal become SGR wheel reports written to the pane like keystrokes.

export interface Disposable {
  dispose(): void;
}

/** What the wheel needs of an xterm.js terminal. */
export interface WheelTerminal {
  readonly element: HTMLElement | undefined;
  readonly cols: number;
  readonly rows: number;
  readonly modes: { readonly mouseTrackingMode: string };
}

type WheelInput = Pick<WheelEvent, "deltaY" | "deltaMode" | "timeStamp">;

const FALLBACK_CELL_HEIGHT = 16;
const QUIET_MS = 250;

function isWindows(): boolean {
  return typeof navigator !== "undefined" && /Win/.test(navigator.platform);
}

function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** Turns wheel deltas into whole lines: a notched wheel gives a line a notch, a trackpad accumulates pixels. */
export class WheelAccumulator {
  private readonly notch: number;
  private rest = 0;
  private last = Number.NEGATIVE_INFINITY;
  private trackpad = false;

  constructor(notch?: number) {
    this.notch = notch ?? (isWindows() ? 100 : 40);
  }

  add(event: WheelInput, cellHeight: number, rows: number): number {
    const dy = event.deltaY;
    const since = event.timeStamp - this.last;
    this.last = event.timeStamp;
    if (dy === 0) return 0;
    if (since > QUIET_MS) {
      this.rest = 0;
      this.trackpad = false;
    }
    if (this.rest !== 0 && Math.sign(this.rest) !== Math.sign(dy)) this.rest = 0;
    const sign = Math.sign(dy);
    const size = Math.abs(dy);
    if (event.deltaMode === 2) return sign * Math.max(1, roundHalfUp(size * rows));
    if (event.deltaMode === 1) return sign * Math.max(1, roundHalfUp(size));
    if (!this.trackpad && size % this.notch === 0) return (sign * size) / this.notch;
    this.trackpad = true;
    this.rest += dy / (cellHeight > 0 ? cellHeight : FALLBACK_CELL_HEIGHT);
    const lines = Math.trunc(this.rest) || 0; // never -0
    this.rest -= lines;
    return lines;
  }
}

export interface Cell {
  col: number;
  row: number;
  cellHeight: number;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** The 1-based cell under the pointer, measured on the terminal's screen element. */
export function cellUnderPointer(terminal: WheelTerminal, event: Pick<MouseEvent, "clientX" | "clientY">): Cell {
  const screen = terminal.element?.querySelector(".xterm-screen");
  const box = screen?.getBoundingClientRect();
  if (!box || box.width === 0 || box.height === 0) return { col: 1, row: 1, cellHeight: 0 };
  const cellWidth = box.width / terminal.cols;
  const cellHeight = box.height / terminal.rows;
  return {
    col: clamp(Math.floor((event.clientX - box.left) / cellWidth) + 1, 1, terminal.cols),
    row: clamp(Math.floor((event.clientY - box.top) / cellHeight) + 1, 1, terminal.rows),
    cellHeight,
  };
}

export interface Modifiers {
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
}

/** SGR wheel reports, whatever encoding the pane's program asked for. */
export function sgrWheelReports(direction: "up" | "down", count: number, col: number, row: number, keys: Modifiers): string {
  const button = (direction === "up" ? 64 : 65) + (keys.shift ? 4 : 0) + (keys.alt ? 8 : 0) + (keys.ctrl ? 16 : 0);
  return `\x1b[<${button};${col};${row}M`.repeat(count);
}

export type Scheduler = (flush: () => void) => () => void;

const nextFrame: Scheduler = (flush) => {
  if (typeof requestAnimationFrame === "function") {
    const frame = requestAnimationFrame(flush);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(flush, 16);
  return () => clearTimeout(timer);
};

/** Listens to the terminal's wheel and sends at most one burst of reports per frame, never more than a screen. */
export function wheelToMouse(terminal: WheelTerminal, send: (data: string) => void, schedule: Scheduler = nextFrame): Disposable {
  const element = terminal.element;
  if (!element) return { dispose() {} };
  const accumulator = new WheelAccumulator();
  let pendingLines = 0;
  let cell = { col: 1, row: 1 };
  let keys: Modifiers = { shift: false, alt: false, ctrl: false };
  let cancel: (() => void) | null = null;
  let disposed = false;

  const flush = (): boolean => {
    if (pendingLines === 0 || disposed) return false;
    const count = Math.min(Math.abs(pendingLines), terminal.rows);
    send(sgrWheelReports(pendingLines < 0 ? "up" : "down", count, cell.col, cell.row, keys));
    pendingLines = 0;
    return true;
  };
  const scheduleFlush = () => {
    cancel = schedule(() => {
      cancel = null;
      if (flush()) scheduleFlush();
    });
  };

  const onWheel = (event: WheelEvent) => {
    if (terminal.modes.mouseTrackingMode === "none" || event.deltaY === 0) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const under = cellUnderPointer(terminal, event);
    const lines = accumulator.add(event, under.cellHeight, terminal.rows);
    if (pendingLines !== 0 && Math.sign(pendingLines) !== Math.sign(event.deltaY)) pendingLines = lines;
    else pendingLines += lines;
    cell = { col: under.col, row: under.row };
    keys = { shift: event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey };
    if (cancel === null && flush()) scheduleFlush();
  };

  element.addEventListener("wheel", onWheel, { capture: true, passive: false });
  return {
    dispose() {
      disposed = true;
      cancel?.();
      cancel = null;
      element.removeEventListener("wheel", onWheel, { capture: true });
    },
  };
}
