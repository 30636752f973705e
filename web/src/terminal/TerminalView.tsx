import type { ClipboardSelectionType, IClipboardProvider } from "@xterm/addon-clipboard";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef, useState } from "react";
import { openUrl as bridgeOpenUrl, relayDebugLog } from "../core/bridge";
import {
  InputQueue,
  NO_CROP,
  cropInForce,
  cropLayout,
  croppedSelection,
  isWebLink,
  keyAction,
  keyPlatform,
  pasteData,
  silenceIdentityAnswers,
  terminalTheme,
  wantedSize,
} from "./paneLogic";
import type { Crop, OpenView, PaneAddress, ViewHandle } from "./ptyView";
import { loadRenderer, webglFactory, type RendererKind } from "./renderer";
import { wheelToMouse } from "./wheel";

export type ViewState = { kind: "connecting" } | { kind: "live" } | { kind: "closed" } | { kind: "error"; message: string };

export interface TerminalViewProps {
  at: PaneAddress;
  open: OpenView;
  copy?: (text: string) => Promise<void>;
  paste?: () => Promise<string>;
  openUrl?: (url: string) => Promise<void>;
  onView?: (state: ViewState) => void;
  onSize?: (cols: number, rows: number) => void;
  /** Takes the keyboard once live: a shell the user just asked for is typed into at once. */
  takeFocus?: boolean;
}

const FONT_FAMILY = "Geist Mono, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
const BADGE_MS = 1500;
const MAC_PASTE_WAIT_MS = 1000;

function failureText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

type Kit = typeof import("./xtermKit");
let kit: Promise<Kit> | null = null;

function loadKit(): Promise<Kit> {
  kit ??= import("./xtermKit").catch((reason: unknown) => {
    kit = null;
    throw reason;
  });
  return kit;
}

function laidOut(element: HTMLElement): boolean {
  return element.isConnected && element.getClientRects().length > 0;
}

/** One xterm.js terminal mirroring one tmux pane through a terminal view. */
export function TerminalView({ at, open, copy, paste, openUrl = bridgeOpenUrl, onView, onSize, takeFocus = false }: TerminalViewProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const maskRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ViewState>({ kind: "connecting" });
  const [renderer, setRenderer] = useState<RendererKind | null>(null);
  const [copied, setCopied] = useState(false);
  // Callbacks change from render to render; the terminal lives across them.
  const latest = useRef({ copy, paste, openUrl, onView, onSize, takeFocus });
  latest.current = { copy, paste, openUrl, onView, onSize, takeFocus };

  useEffect(() => {
    latest.current.onView?.(view);
  }, [view]);

  const { server, target } = at;
  useEffect(() => {
    const host = hostRef.current;
    const box = boxRef.current;
    const mask = maskRef.current;
    if (!host || !box || !mask) return;
    let gone = false;
    let teardown: (() => void) | null = null;
    loadKit().then(
      ({ Terminal, FitAddon, WebLinksAddon, ClipboardAddon }) => {
        if (gone) return;
        const address: PaneAddress = { server, target };
        const platform = keyPlatform();
        const cleanups: (() => void)[] = [];
        const listen = <K extends keyof HTMLElementEventMap>(
          element: HTMLElement | Window | Document,
          type: K | string,
          handler: (event: never) => void,
          options: AddEventListenerOptions = {},
        ) => {
          element.addEventListener(type, handler as EventListener, options);
          cleanups.push(() => element.removeEventListener(type, handler as EventListener, options));
        };
        let crop: Crop = NO_CROP;
        let handle: ViewHandle | null = null;
        let badgeTimer: ReturnType<typeof setTimeout> | undefined;

        const linkHandler = (event: MouseEvent, uri: string) => {
          const held = platform === "mac" ? event.metaKey : event.ctrlKey;
          if (!held || !isWebLink(uri)) return;
          latest.current.openUrl(uri).catch((reason: unknown) => {
            relayDebugLog("pty_view", "error", `couldn't open a link: ${failureText(reason)}`);
          });
        };

        const terminal = new Terminal({
          cursorBlink: true,
          fontFamily: FONT_FAMILY,
          fontSize: 13,
          scrollback: 0,
          macOptionClickForcesSelection: true,
          theme: terminalTheme(getComputedStyle(document.documentElement)),
          linkHandler: { activate: (event, text) => linkHandler(event, text) },
        });
        silenceIdentityAnswers(terminal);
        const fit = new FitAddon();
        terminal.loadAddon(fit);
        terminal.loadAddon(new WebLinksAddon(linkHandler));

        const copyText = (text: string) => {
          const copyFn = latest.current.copy;
          if (gone || !copyFn) return;
          copyFn(text).then(
            () => {
              if (text === "" || gone) return;
              clearTimeout(badgeTimer);
              setCopied(true);
              badgeTimer = setTimeout(() => setCopied(false), BADGE_MS);
            },
            () => {},
          );
        };

        const clipboard: IClipboardProvider = {
          readText: () => "",
          writeText: (_selection: ClipboardSelectionType, text: string) => {
            relayDebugLog("pty_view", "info", "OSC 52 copy from the pane's client", { bytes: text.length, target });
            copyText(text);
          },
        };
        terminal.loadAddon(new ClipboardAddon(undefined, clipboard));

        terminal.open(box);
        void webglFactory().then((create) => {
          if (gone) return;
          const report = (kind: RendererKind) => !gone && setRenderer(kind);
          setRenderer(create ? loadRenderer(terminal, report, 3, create) : "dom");
          fitNow();
        });

        const cellWidth = () => {
          const screen = terminal.element?.querySelector(".xterm-screen");
          const width = screen?.getBoundingClientRect().width ?? 0;
          return terminal.cols > 0 ? width / terminal.cols : 0;
        };
        const shownCols = () => cropLayout({ cols: terminal.cols, rows: terminal.rows }, crop, cellWidth()).shown;
        const selectionText = () =>
          cropInForce(crop) ? croppedSelection(terminal, crop.left, crop.left + shownCols()) : terminal.getSelection();

        const fitNow = () => {
          if (gone) return;
          const wanted = wantedSize(fit.proposeDimensions(), crop);
          if (wanted && (wanted.cols !== terminal.cols || wanted.rows !== terminal.rows) && wanted.cols > 0 && wanted.rows > 0) {
            terminal.resize(wanted.cols, wanted.rows);
          }
          const layout = cropLayout({ cols: terminal.cols, rows: terminal.rows }, crop, cellWidth());
          if (terminal.element) terminal.element.style.marginLeft = layout.shift === 0 ? "" : `-${layout.shift}px`;
          mask.hidden = layout.maskLeft === null;
          mask.style.left = layout.maskLeft === null ? "" : `${layout.maskLeft}px`;
          host.dataset.crop = `${crop.cols},${crop.left}`;
          host.dataset.shown = String(layout.shown);
        };

        const tellSize = () => {
          if (!handle) return;
          const cols = terminal.cols - crop.cols;
          handle.resize(cols, terminal.rows);
          latest.current.onSize?.(cols, terminal.rows);
        };
        const resized = terminal.onResize(tellSize);
        cleanups.push(() => resized.dispose());

        fitNow();
        handle = open(
          address,
          { cols: terminal.cols, rows: terminal.rows },
          {
            onData: (bytes) => {
              if (!gone) terminal.write(bytes);
            },
            onCrop: (next) => {
              crop = next;
              fitNow();
            },
            onExit: () => {
              if (!gone) setView({ kind: "closed" });
            },
            onError: (message) => {
              if (!gone) setView({ kind: "error", message });
            },
          },
        );
        setView({ kind: "live" });
        latest.current.onSize?.(terminal.cols, terminal.rows);
        const view = handle;

        // Input: keystrokes, terminal reports and wheel reports go in typed order, pastes keep their place.
        const queue = new InputQueue((data) => view.write(data), () => gone);
        const typed = terminal.onData((data) => queue.input(data));
        cleanups.push(() => typed.dispose());
        const sendPaste = (text: string) => {
          const data = pasteData(text, terminal.modes.bracketedPasteMode);
          if (data !== null && !gone) view.write(data);
        };
        const readDesktop = async () => {
          const pasteFn = latest.current.paste;
          if (gone || !pasteFn) return "";
          try {
            return gone ? "" : await pasteFn();
          } catch {
            return "";
          }
        };
        const wheel = wheelToMouse(terminal, (data) => queue.input(data));
        cleanups.push(() => wheel.dispose());

        // Mac's Meta+V waits for the browser's paste event; each waiter takes the oldest such event.
        const pasteWaiters: ((text: string | null) => void)[] = [];
        terminal.attachCustomKeyEventHandler((event) => {
          const action = keyAction(event, platform, {
            selection: terminal.hasSelection(),
            copy: latest.current.copy !== undefined,
            paste: latest.current.paste !== undefined,
          });
          switch (action.kind) {
            case "pass":
              return true;
            case "copy":
              copyText(selectionText());
              if (action.clear) terminal.clearSelection();
              break;
            case "send":
              queue.input(action.data);
              break;
            case "paste-desktop":
              queue.step(async () => sendPaste(await readDesktop()));
              break;
            case "paste-event":
              queue.step(async () => {
                const text = await new Promise<string | null>((resolve) => {
                  const timer = setTimeout(() => {
                    const at = pasteWaiters.indexOf(waiter);
                    if (at >= 0) pasteWaiters.splice(at, 1);
                    resolve(null);
                  }, MAC_PASTE_WAIT_MS);
                  const waiter = (value: string | null) => {
                    clearTimeout(timer);
                    resolve(value);
                  };
                  pasteWaiters.push(waiter);
                });
                if (text === null) return;
                sendPaste(text === "" ? await readDesktop() : text);
              });
              return false;
          }
          event.preventDefault();
          return false;
        });

        listen(
          host,
          "paste",
          (event: ClipboardEvent) => {
            event.preventDefault();
            event.stopPropagation();
            const text = event.clipboardData?.getData("text/plain") ?? "";
            const waiter = pasteWaiters.shift();
            if (waiter) waiter(text);
            else queue.step(() => sendPaste(text));
          },
          { capture: true },
        );
        listen(
          host,
          "copy",
          (event: ClipboardEvent) => {
            if (!cropInForce(crop) || !terminal.hasSelection() || !event.clipboardData) return;
            event.clipboardData.setData("text/plain", selectionText());
            event.preventDefault();
            event.stopPropagation();
          },
          { capture: true },
        );

        let pressed = false;
        const focusView = () => {
          if (!gone && document.visibilityState !== "hidden" && laidOut(host)) view.focus();
        };
        listen(
          host,
          "mousedown",
          (event: MouseEvent) => {
            pressed = true;
            view.focus();
            if (terminal.element && !terminal.element.contains(event.target as Node)) {
              event.preventDefault();
              terminal.focus();
            }
          },
          { capture: true },
        );
        listen(window, "mouseup", () => {
          if (!pressed) return;
          pressed = false;
          if (gone || !terminal.hasSelection()) return;
          const text = selectionText();
          if (text !== "") copyText(text);
        });
        if (terminal.textarea) listen(terminal.textarea, "focus", () => view.focus());
        listen(window, "focus", focusView);
        listen(document, "visibilitychange", focusView);
        focusView();
        if (latest.current.takeFocus) terminal.focus();

        const observer = new ResizeObserver(() => fitNow());
        observer.observe(host);
        cleanups.push(() => observer.disconnect());

        teardown = () => {
          clearTimeout(badgeTimer);
          setCopied(false);
          for (const waiter of pasteWaiters.splice(0)) waiter(null);
          for (const cleanup of cleanups.splice(0).reverse()) cleanup();
          view.close();
          terminal.dispose();
        };
      },
      (reason: unknown) => {
        if (!gone) setView({ kind: "error", message: `the terminal couldn't load: ${failureText(reason)}` });
      },
    );
    return () => {
      gone = true;
      teardown?.();
    };
  }, [server, target, open]);

  return (
    <div
      ref={hostRef}
      className="terminal-host relative flex min-h-0 min-w-0 flex-1 overflow-hidden bg-shell-bg"
      data-testid="terminal"
      data-renderer={renderer ?? undefined}
      data-view={view.kind}
      data-pty="1"
      data-target={target}
    >
      <div ref={boxRef} className="absolute inset-s1 overflow-hidden">
        <div ref={maskRef} data-testid="terminal-mask" hidden className="absolute top-0 right-0 bottom-0 z-10 bg-shell-bg" />
      </div>
      {copied && (
        <span
          role="status"
          data-testid="terminal-copied"
          className="pointer-events-none absolute top-2 right-2 z-20 rounded-md border border-shell-line bg-shell-bg px-2 py-0.5 text-xs text-shell-acc"
        >
          Copied
        </span>
      )}
    </div>
  );
}
