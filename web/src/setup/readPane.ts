import { Terminal } from "@xterm/xterm";
import { screenText, type ScreenLike } from "./signInText";

export interface PaneAt {
  server: string | null;
  target: string;
}

export interface ViewHandle {
  write?: (text: string) => void;
  resize: (cols: number, rows: number) => void;
  focus?: () => void;
  close: () => void;
}

export interface ViewCallbacks {
  onData: (bytes: Uint8Array) => void;
  onExit: (code: number) => void;
  onError: (message: string) => void;
}

/** Opens a terminal view of a tmux pane (the pty views object's `open`). */
export type ViewOpener = (at: PaneAt, size: { cols: number; rows: number }, callbacks: ViewCallbacks) => ViewHandle;

/** The terminal a reader mirrors the pane into; never shown. */
export interface ReaderTerminal {
  write: (bytes: Uint8Array, taken: () => void) => void;
  resize: (cols: number, rows: number) => void;
  text: () => string;
  dispose: () => void;
}

export const READER_SIZE = { cols: 200, rows: 50 } as const;

export function headlessTerminal(cols: number, rows: number): ReaderTerminal {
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
  makeTerminal: (cols: number, rows: number) => ReaderTerminal = headlessTerminal,
): { resize: (cols: number, rows: number) => void; close: () => void } {
  let ended = false;
  let current = { ...size };
  let last: string | null = null;
  const terminal = makeTerminal(size.cols, size.rows);
  let handle: ViewHandle | null = null;
  const end = (notify: boolean, error?: string) => {
    if (ended) return;
    ended = true;
    handle?.close();
    terminal.dispose();
    if (notify) onEnd(error);
  };
  handle = open(at, size, {
    onData: (bytes) => {
      if (ended) return;
      terminal.write(bytes, () => {
        if (ended) return;
        const text = terminal.text();
        if (text !== last) {
          last = text;
          onText(text);
        }
        if (DEAD_PANE.test(text)) end(true);
      });
    },
    onExit: () => end(true),
    onError: (message) => end(true, message),
  });
  if (ended) handle.close();
  return {
    resize: (cols, rows) => {
      if (ended || (cols === current.cols && rows === current.rows)) return;
      current = { cols, rows };
      terminal.resize(cols, rows);
      handle?.resize(cols, rows);
    },
    close: () => end(false),
  };
}
