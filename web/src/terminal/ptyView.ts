// The page's handle on one terminal view: opens it, turns its channel events into callbacks and keeps
// the view commands in call order behind the opening.
import { toUint8Array } from "js-base64";
import { relayDebugLog } from "../core/bridge";
import { Channel, invoke } from "../platform";

export interface PaneAddress {
  server: string | null;
  target: string;
}

export interface Crop {
  /** Columns the terminal is wider than the visible area. */
  cols: number;
  /** Columns scrolled off at the left. */
  left: number;
  /** Columns shown at most; absent or null for no limit. */
  width?: number | null;
}

export type ViewEvent =
  | { kind: "open" }
  | { kind: "crop"; cols: number; left: number; width: number | null }
  | { kind: "data"; data: string }
  | { kind: "exit"; code: number }
  | { kind: "error"; message: string };

export interface ViewCallbacks {
  onData: (bytes: Uint8Array) => void;
  onCrop?: (crop: Crop) => void;
  onExit: (code: number) => void;
  onError: (message: string) => void;
}

export interface ViewHandle {
  write: (data: string) => void;
  resize: (cols: number, rows: number) => void;
  focus: () => void;
  close: () => void;
}

export type OpenView = (at: PaneAddress, size: { cols: number; rows: number }, callbacks: ViewCallbacks) => ViewHandle;

function failureText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

export const openPtyView: OpenView = (at, size, callbacks) => {
  let id: number | null = null;
  let opened = false;
  let closed = false;
  let closeSent = false;
  let markReady: () => void = () => {};
  const ready = new Promise<void>((resolve) => (markReady = resolve));
  let markId: (id: number) => void = () => {};
  const known = new Promise<number>((resolve) => (markId = resolve));
  const settle = () => {
    if (id !== null && opened) markReady();
  };

  const fail = (message: string) => {
    relayDebugLog("pty_view", "error", message, { server: at.server, target: at.target });
    callbacks.onError(message);
  };

  const channel = new Channel<ViewEvent>((event) => {
    if (event.kind === "open") {
      opened = true;
      settle();
      return;
    }
    if (closed) return;
    switch (event.kind) {
      case "crop":
        callbacks.onCrop?.({ cols: event.cols, left: event.left, width: event.width });
        break;
      case "data":
        callbacks.onData(toUint8Array(event.data));
        break;
      case "exit":
        callbacks.onExit(event.code);
        break;
      case "error":
        fail(event.message);
        break;
    }
  });

  invoke("pty_view_open", { server: at.server, target: at.target, cols: size.cols, rows: size.rows, channel }).then(
    (answer) => {
      id = answer as number;
      markId(id);
      settle();
    },
    (reason: unknown) => {
      channel.release();
      if (!closed) fail(failureText(reason));
    },
  );

  // Every view command waits for the opening, then runs strictly after the one before it.
  let chain: Promise<void> = ready;
  const enqueue = (command: string, args: Record<string, unknown>) => {
    if (closed) return;
    chain = chain
      .then(async () => {
        if (!closeSent) await invoke(command, { id, ...args });
      })
      .catch(() => {});
  };

  const sendClose = async (viewId: number) => {
    closeSent = true;
    channel.release();
    await invoke("pty_view_close", { id: viewId }).catch(() => {});
  };

  return {
    write: (data) => enqueue("pty_view_write", { data }),
    resize: (cols, rows) => enqueue("pty_view_resize", { cols, rows }),
    focus: () => enqueue("pty_view_focus", {}),
    close: () => {
      if (closed) return;
      closed = true;
      if (opened) {
        chain = chain.then(() => known).then(sendClose);
      } else {
        void known.then(sendClose);
      }
    },
  };
};

export async function copyToClipboard(text: string): Promise<void> {
  try {
    await invoke("pty_view_copy", { text });
  } catch (reason) {
    relayDebugLog("pty_view", "error", `couldn't copy onto the clipboard: ${failureText(reason)}`, { bytes: text.length });
    throw reason;
  }
  relayDebugLog("pty_view", "info", "copied onto the clipboard", { bytes: text.length });
}

/** The clipboard's text; a failed read is the empty text, never a failure. */
export async function pasteFromClipboard(): Promise<string> {
  try {
    const text = String(await invoke("pty_view_paste"));
    relayDebugLog("pty_view", "info", "read the clipboard for a paste", { bytes: text.length });
    return text;
  } catch (reason) {
    relayDebugLog("pty_view", "error", `couldn't read the clipboard for a paste: ${failureText(reason)}`);
    return "";
  }
}
