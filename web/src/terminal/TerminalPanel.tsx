import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { DaemonError, type DaemonClient } from "../core/daemonClient";
import { plainError } from "../core/plainError";
import {
  EMPTY_PANEL,
  clampHeight,
  heightOf,
  isPanelShortcut,
  panelReducer,
  readHeights,
  shortPath,
  storeHeight,
  type ShellPlace,
  type ShellTab,
} from "./panelState";
import { usePtyViews } from "./PtyViewProvider";
import { TerminalView, type ViewState } from "./TerminalView";
import { shortcutName } from "../platform/keys";
import { CodeText } from "../ui/CodeText";
import { useMounted } from "../core/mounted";
import { FOCUSABLE, focusFellToBody } from "../ui/focus";

export { shellHere, type ShellPlace, type ShellTab } from "./panelState";

const SHORTCUT = shortcutName("Ctrl+`");

export interface TerminalPanelValue {
  open: boolean;
  toggle: () => void;
  collapse: () => void;
  add: () => void;
  close: (terminal: string) => void;
  select: (terminal: string) => void;
  ended: (terminal: string) => void;
  tabs: ShellTab[];
  active: ShellTab | null;
  here: ShellPlace | null;
  starting: boolean;
  error: string | null;
  height: number;
  resize: (percent: number) => void;
  /** Whether the shell now shown was asked for by the user (opened, added, chosen): it takes the keyboard. */
  claimFocus: (terminal: string) => boolean;
}

const TerminalPanelContext = createContext<TerminalPanelValue | null>(null);

export function useTerminalPanel(): TerminalPanelValue | null {
  return useContext(TerminalPanelContext);
}

function failureMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

const samePlace = (a: ShellPlace | null, b: ShellPlace | null) =>
  a === b || (a !== null && b !== null && a.repo === b.repo && a.name === b.name && a.cwd === b.cwd && a.why === b.why);

export function TerminalPanelProvider({
  client,
  here: given,
  children,
}: {
  client: DaemonClient | null | undefined;
  here: ShellPlace | null;
  children: ReactNode;
}) {
  // The shell works the place out again on every store change; an equal place keeps the panel's value,
  // so the whole tree below is not searched for readers of a context that did not change.
  const [here, setHere] = useState(given);
  if (!samePlace(here, given)) setHere(given);
  const [state, dispatch] = useReducer(panelReducer, EMPTY_PANEL);
  const [error, setError] = useState<string | null>(null);
  const [heights, setHeights] = useState(readHeights);
  const mounted = useMounted();
  // A start in flight drops further requests rather than queueing them.
  const startingRef = useRef(false);
  const focusWanted = useRef(false);
  // The claimant is kept so a second render of the same view (StrictMode's) answers the same.
  const focusClaimant = useRef<string | null>(null);
  const claimFocus = useCallback((terminal: string) => {
    if (focusWanted.current) {
      focusWanted.current = false;
      focusClaimant.current = terminal;
    }
    return focusClaimant.current === terminal;
  }, []);

  // The shell started for the user takes the keyboard once it answers, not one shown while it starts.
  const start = useCallback(
    (place: ShellPlace) => {
      if (!client || startingRef.current) return;
      startingRef.current = true;
      focusWanted.current = false;
      dispatch({ type: "starting" });
      setError(null);
      client.openShell(place.cwd).then(
        (answer) => {
          startingRef.current = false;
          if (!mounted.current) return;
          focusWanted.current = true;
          dispatch({
            type: "added",
            tab: {
              ...place,
              terminal: answer.terminal,
              at: { server: answer.server ?? null, target: answer.target },
              shell: answer.shell || "shell",
            },
          });
        },
        (reason: unknown) => {
          startingRef.current = false;
          if (!mounted.current) return;
          dispatch({ type: "failed" });
          setError(`Couldn't start a shell: ${plainError(failureMessage(reason))}`);
        },
      );
    },
    [client, mounted],
  );

  const stateRef = useRef(state);
  stateRef.current = state;
  const hereRef = useRef(here);
  hereRef.current = here;

  const toggle = useCallback(() => {
    const current = stateRef.current;
    if (current.open) {
      dispatch({ type: "open", open: false });
      return;
    }
    dispatch({ type: "open", open: true });
    const place = hereRef.current;
    if (place && current.tabs.some((tab) => tab.repo === place.repo)) {
      focusWanted.current = true;
      dispatch({ type: "follow", repo: place.repo });
    } else if (place) start(place);
  }, [start]);

  const collapse = useCallback(() => dispatch({ type: "open", open: false }), []);
  const add = useCallback(() => {
    if (hereRef.current) start(hereRef.current);
  }, [start]);
  const close = useCallback(
    (terminal: string) => {
      setError(null);
      if (!client) return;
      client.closeTerminal(terminal).then(
        () => mounted.current && dispatch({ type: "dropped", terminal }),
        (reason: unknown) => {
          if (!mounted.current) return;
          if (reason instanceof DaemonError && reason.code === "not_found") dispatch({ type: "dropped", terminal });
          else setError(`Couldn't close the shell: ${plainError(failureMessage(reason))}`);
        },
      );
    },
    [client, mounted],
  );
  const select = useCallback((terminal: string) => {
    focusWanted.current = true;
    dispatch({ type: "select", terminal });
  }, []);
  const ended = useCallback((terminal: string) => dispatch({ type: "dropped", terminal }), []);
  const resize = useCallback((percent: number) => {
    const place = hereRef.current;
    if (place) setHeights((current) => storeHeight(current, place.repo, percent));
  }, []);

  const repo = here?.repo;
  useEffect(() => {
    if (repo === undefined) return;
    // A shell shown again by moving to its repository leaves the focus where the user is.
    focusClaimant.current = null;
    dispatch({ type: "follow", repo });
  }, [repo]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPanelShortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      toggle();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [toggle]);

  const value = useMemo<TerminalPanelValue>(
    () => ({
      open: state.open,
      toggle,
      collapse,
      add,
      close,
      select,
      ended,
      tabs: state.tabs,
      active: state.tabs.find((tab) => tab.terminal === state.active) ?? null,
      here,
      starting: state.starting,
      error,
      height: heightOf(heights, here?.repo),
      resize,
      claimFocus,
    }),
    [state, toggle, collapse, add, close, select, ended, here, error, heights, resize, claimFocus],
  );
  return <TerminalPanelContext.Provider value={value}>{children}</TerminalPanelContext.Provider>;
}

const MARK_CLASS = "font-mono";

export function TerminalToggle() {
  const panel = useTerminalPanel();
  if (!panel) return null;
  const shown = panel.open;
  return (
    <button
      type="button"
      data-testid="terminal-toggle"
      aria-pressed={shown}
      disabled={!panel.here}
      title={`Show or hide the Terminal (${SHORTCUT})`}
      onClick={panel.toggle}
      className={`ml-auto inline-flex items-center gap-1.5 rounded-md border px-2 py-0.5 text-xs disabled:cursor-not-allowed disabled:opacity-50 ${
        shown ? "border-branch/50 bg-branch-soft text-ink" : "border-transparent text-ink-2 hover:bg-surface-2 hover:text-ink"
      }`}
    >
      <span aria-hidden="true" className={`${MARK_CLASS} ${shown ? "text-branch" : ""}`}>
        &gt;_
      </span>
      Terminal
      <span aria-hidden="true" className={`${MARK_CLASS} text-ink-3`}>
        {SHORTCUT}
      </span>
    </button>
  );
}

function Grip({ ref, height, resize }: { ref: RefObject<HTMLDivElement | null>; height: number; resize: (percent: number) => void }) {
  const [dragging, setDragging] = useState(false);
  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    const parent = event.currentTarget.parentElement;
    if (!parent || event.button !== 0) return;
    event.preventDefault();
    const box = parent.getBoundingClientRect();
    setDragging(true);
    const move = (e: MouseEvent) => {
      if (box.height > 0) resize(((box.bottom - e.clientY) / box.height) * 100);
    };
    const up = () => {
      setDragging(false);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowUp") resize(clampHeight(height + 5));
    else if (event.key === "ArrowDown") resize(clampHeight(height - 5));
    else return;
    event.preventDefault();
  };
  // A direct child of the main column: the drag measures that box.
  return (
    <div
      ref={ref}
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize the Terminal"
      aria-valuenow={Math.round(height)}
      aria-valuemin={15}
      aria-valuemax={80}
      tabIndex={0}
      title="Drag to resize"
      className="side-handle mx-auto my-1 shrink-0"
      data-dragging={dragging}
      data-testid="terminal-grip"
      onMouseDown={onMouseDown}
      onKeyDown={onKeyDown}
    />
  );
}

const SHELL_BUTTON_CLASS =
  "inline-flex shrink-0 items-center rounded-md border border-shell-line px-3 py-1 text-sm text-shell-ink hover:bg-shell-bg-2";
const TAB_BUTTON_CLASS = "inline-flex items-center gap-1.5 rounded-md px-2 py-0.5 text-xs";
const ICON_BUTTON_CLASS =
  "inline-flex h-6 min-w-6 items-center justify-center rounded-md px-1 text-xs text-shell-dim hover:bg-shell-bg-2 hover:text-shell-ink disabled:cursor-not-allowed disabled:opacity-40";

/** Where the keyboard goes back to as the panel hides: where the user was before it showed, else the main area. */
function whereTheUserWas(before: Element | null): HTMLElement | null {
  if (before instanceof HTMLElement && before !== document.body && before.isConnected) return before;
  return document.querySelector("main")?.querySelector<HTMLElement>(FOCUSABLE) ?? document.querySelector<HTMLElement>('[data-testid="terminal-toggle"]');
}

export function TerminalPanel() {
  const panel = useTerminalPanel();
  if (!panel || !panel.open) return null;
  return <OpenPanel panel={panel} />;
}

function OpenPanel({ panel }: { panel: TerminalPanelValue }) {
  const { tabs, active, here, starting, error } = panel;
  const [before] = useState(() => document.activeElement);
  const box = useRef<HTMLElement>(null);
  const grip = useRef<HTMLDivElement>(null);
  // Before the panel leaves the page: focus inside it would fall to the body, where typing goes nowhere.
  useLayoutEffect(() => {
    const inside = [box.current, grip.current];
    return () => {
      const active = document.activeElement;
      if (!focusFellToBody() && !inside.some((part) => part?.contains(active))) return;
      whereTheUserWas(before)?.focus({ preventScroll: true });
    };
  }, [before]);
  return (
    <>
      <Grip ref={grip} height={panel.height} resize={panel.resize} />
      <section
        ref={box}
        aria-label="Terminal"
        data-testid="terminal-panel"
        style={{ height: `${panel.height}%` }}
        className="mx-s1 mb-s1 flex min-h-[120px] shrink-0 flex-col overflow-hidden rounded-lg border border-shell-line bg-shell-bg text-shell-ink"
      >
        <div className="flex items-center gap-1 border-b border-shell-line px-2 py-1">
          <div role="tablist" aria-label="Shells" className="flex min-w-0 items-center gap-1 overflow-x-auto">
            {tabs.map((tab) => {
              const selected = tab.terminal === active?.terminal;
              return (
                <button
                  key={tab.terminal}
                  type="button"
                  role="tab"
                  aria-selected={selected}
                  title={tab.cwd}
                  onClick={() => panel.select(tab.terminal)}
                  className={`${TAB_BUTTON_CLASS} ${selected ? "bg-shell-bg-2 text-shell-ink" : "text-shell-dim hover:text-shell-ink"}`}
                >
                  {selected && (
                    <span aria-hidden="true" className="font-mono text-shell-acc">
                      &gt;_
                    </span>
                  )}
                  Terminal <span className="text-shell-dim">{tab.name}</span>
                </button>
              );
            })}
            <button
              type="button"
              aria-label="Another shell"
              title={here ? `Another shell in ${here.name}` : "Another shell"}
              disabled={!here}
              onClick={panel.add}
              className={ICON_BUTTON_CLASS}
            >
              +
            </button>
          </div>
          <span data-testid="terminal-where" className="ml-2 min-w-0 flex-1 truncate text-xs text-shell-dim">
            {active ? (
              <>
                {active.shell}, {active.why} <span className="font-mono">{shortPath(active.cwd)}</span>
              </>
            ) : starting ? (
              "Starting a shell…"
            ) : null}
          </span>
          <button
            type="button"
            aria-label="Hide the Terminal"
            title={`Hide the Terminal (${SHORTCUT})`}
            onClick={panel.collapse}
            className={`${ICON_BUTTON_CLASS} font-mono`}
          >
            {SHORTCUT}
          </button>
          <button
            type="button"
            aria-label="Close this shell"
            title="Close this shell"
            disabled={!active}
            onClick={() => active && panel.close(active.terminal)}
            className={ICON_BUTTON_CLASS}
          >
            ×
          </button>
        </div>
        {error && (
          <div role="alert" data-testid="terminal-error" className="px-3 py-1 text-xs text-shell-bad">
            {error}
          </div>
        )}
        {active && <ShellView key={active.terminal} tab={active} onEnded={() => panel.ended(active.terminal)} />}
      </section>
    </>
  );
}

export function ShellView({ tab, onEnded }: { tab: ShellTab; onEnded: () => void }) {
  const views = usePtyViews();
  const panel = useTerminalPanel();
  const [takeFocus] = useState(() => panel?.claimFocus(tab.terminal) ?? false);
  const [failure, setFailure] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const onView = useCallback(
    (state: ViewState) => {
      if (state.kind === "closed") onEnded();
      else if (state.kind === "error") setFailure(state.message);
    },
    [onEnded],
  );
  if (!views) return <p className="p-3 text-sm text-shell-dim">The shell shows in the app.</p>;
  if (views.status.kind === "pending") return <p className="p-3 text-sm text-shell-dim">Getting the terminal ready…</p>;
  if (views.status.kind === "unusable") {
    return (
      <div data-testid="terminal-unusable" className="flex items-center gap-3 p-3 text-sm">
        <span>The shell can't be shown here: <CodeText text={views.status.message} /></span>
        <button type="button" className={SHELL_BUTTON_CLASS} onClick={views.recheck}>
          Check again
        </button>
      </div>
    );
  }
  if (failure !== null) {
    return (
      <div data-testid="terminal-view-error" className="flex items-center gap-3 p-3 text-sm">
        <span>Couldn't show the shell: {plainError(failure)}</span>
        <button
          type="button"
          className={SHELL_BUTTON_CLASS}
          onClick={() => {
            setFailure(null);
            setAttempt((n) => n + 1);
            views.recheck();
          }}
        >
          Try again
        </button>
      </div>
    );
  }
  return (
    <TerminalView
      key={attempt}
      at={tab.at}
      open={views.open}
      copy={views.copy}
      paste={views.paste}
      onView={onView}
      takeFocus={takeFocus}
    />
  );
}
