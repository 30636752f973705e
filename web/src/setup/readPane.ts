import type { OpenView, PaneAddress, ViewCallbacks, ViewHandle } from "../terminal/ptyView";
import { screenText, type ScreenLike } from "./signInText";

export type { ViewCallbacks };

export type PaneAt = PaneAddress;
export type ViewOpener = OpenView;

/** The terminal a reader mirrors the pane into; never shown. */
export interface ReaderTerminal {
  write: (bytes: Uint8Array, taken: () => void) => void;
  resize: (cols: number, rows: number) => void;
  text: () => string;
  dispose: () => void;
}

export const READER_SIZE = { cols: 200, rows: 50 } as const;

// xterm.js loads on demand, so the start-up script stays small.
export async function headlessTerminal(cols: number, rows: number): Promise<ReaderTerminal> {
  const { Terminal } = await import("@xterm/xterm");
  const terminal = new Terminal({ cols, rows, scrollback: 0, allowProposedApi: true });
  return {
    write: (bytes, taken) => terminal.write(bytes, taken),
    resize: (c, r) => terminal.resize(c, r),
    text: () => screenText(terminal as unknown as ScreenLike),
    dispose: () => terminal.dispose(),
  };
}

const DEAD_PANE = /Pane is dead\b/;

/** Mirrors a pane into a hidden terminal and reports each new screen text. */
export function readPane(
  open: ViewOpener,
  at: PaneAt,
  onText: (text: string) => void,
  onEnd: (error?: string) => void,
  size: { cols: number; rows: number } = READER_SIZE,
  makeTerminal: (cols: number, rows: number) => Promise<ReaderTerminal> = headlessTerminal,
): { resize: (cols: number, rows: number) => void; close: () => void } {
  let ended = false;
  let current = { ...size };
  let last: string | null = null;
  let terminal: ReaderTerminal | null = null;
  // Output that arrives while the terminal loads waits here, in order.
  const waiting: Uint8Array[] = [];
  let handle: ViewHandle | null = null;
  const end = (notify: boolean, error?: string) => {
    if (ended) return;
    ended = true;
    handle?.close();
    terminal?.dispose();
    if (notify) onEnd(error);
  };
  const take = (bytes: Uint8Array) => {
    const mirror = terminal;
    if (!mirror) return void waiting.push(bytes);
    mirror.write(bytes, () => {
      if (ended) return;
      const text = mirror.text();
      if (text !== last) {
        last = text;
        onText(text);
      }
      if (DEAD_PANE.test(text)) end(true);
    });
  };
  makeTerminal(size.cols, size.rows).then(
    (made) => {
      if (ended) return made.dispose();
      terminal = made;
      if (current.cols !== size.cols || current.rows !== size.rows) made.resize(current.cols, current.rows);
      for (const bytes of waiting.splice(0)) take(bytes);
    },
    (reason: unknown) => end(true, `couldn't load the terminal: ${reason instanceof Error ? reason.message : String(reason)}`),
  );
  const view = open(at, size, {
    onData: (bytes) => {
      if (!ended) take(bytes);
    },
    onExit: () => end(true),
    onError: (message) => end(true, message),
  });
  handle = view;
  // The view may have failed while it opened: end() ran before the handle existed.
  if (ended) view.close();
  return {
    resize: (cols, rows) => {
      if (ended || (cols === current.cols && rows === current.rows)) return;
      current = { cols, rows };
      terminal?.resize(cols, rows);
      handle?.resize(cols, rows);
    },
    close: () => end(false),
  };
}
