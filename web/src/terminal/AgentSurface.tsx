import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import type { Preflight } from "../core/daemonClient";
import { usePtyViews } from "./PtyViewProvider";
import { TerminalView, type ViewState } from "./TerminalView";
import { leftScreen, surfaceCard, surfaceNames, unshowableReason, type SurfaceAgent } from "./surfaceCard";
import { CodeText } from "../ui/CodeText";

export type { SurfaceAgent } from "./surfaceCard";

export interface Recovery {
  resume: () => void;
  busy: boolean;
  notice: { text: string; failed: boolean } | null;
  preflight: Preflight | null;
  setPreflight: (preflight: Preflight | null) => void;
  /** Counts successful resumes: each one starts the surface over with fresh views. */
  attempt: number;
}

/** The core's preflight panel, handed in by the screen that places the surface. */
export interface PreflightPanelProps {
  preflight: Preflight;
  refresh: (preflight: Preflight | null) => void;
  launch: () => void;
  launchLabel: string;
  repo: string;
}

export interface AgentSurfaceProps {
  repo: string;
  agent: SurfaceAgent | null;
  alive: boolean | undefined;
  sessionStatus: string | null;
  credentials: { detail?: string } | null;
  recovery: Recovery;
  PreflightPanel?: ComponentType<PreflightPanelProps>;
}

const SUCCESS_BUTTON =
  "inline-flex items-center rounded-md border border-shell-acc/55 px-3 py-1 text-sm text-shell-acc hover:bg-shell-bg-2 disabled:cursor-not-allowed disabled:opacity-45";
const OUTLINE_BUTTON =
  "inline-flex items-center rounded-md border border-shell-line px-3 py-1 text-sm text-shell-ink hover:bg-shell-bg-2 disabled:cursor-not-allowed disabled:opacity-45";

function PlainPreflight({ preflight, launch, launchLabel }: PreflightPanelProps) {
  return (
    <div className="flex flex-col gap-2 p-s2 text-sm text-shell-ink">
      <ul className="list-disc pl-5">
        {preflight.items
          .filter((item) => !item.done)
          .map((item, index) => (
            <li key={item.id ?? index}>{item.title ?? item.label ?? item.kind ?? "A step is left to do"}</li>
          ))}
      </ul>
      <div>
        <button type="button" className={SUCCESS_BUTTON} onClick={launch}>
          {launchLabel}
        </button>
      </div>
    </div>
  );
}

/** The selected agent's tmux window, live, or a card that says why not and offers the way on. */
export function AgentSurface({ repo, agent, alive, sessionStatus, credentials, recovery, PreflightPanel = PlainPreflight }: AgentSurfaceProps) {
  const views = usePtyViews();
  const [main, setMain] = useState<ViewState | null>(null);
  const [left, setLeft] = useState<ViewState | null>(null);
  const [reconnects, setReconnects] = useState(0);
  const [showLeft, setShowLeft] = useState<boolean | null>(null);
  const [seenAttempt, setSeenAttempt] = useState(recovery.attempt);
  if (seenAttempt !== recovery.attempt) {
    setSeenAttempt(recovery.attempt);
    setMain(null);
    setLeft(null);
    setShowLeft(null);
  }

  const unshowable = unshowableReason(views, agent, main);
  const rechecked = useRef(false);
  useEffect(() => {
    if (rechecked.current) return;
    rechecked.current = true;
    if (unshowable !== null) views?.recheck();
  }, [unshowable, views]);

  const shown = surfaceCard({ agent, alive, sessionStatus, credentials, main, unshowable });
  const leftOffer = leftScreen(agent, alive, shown, views);
  const leftShown = leftOffer.available && (showLeft ?? leftOffer.byDefault);
  const { P, p } = surfaceNames(agent);

  const reconnect = useCallback(() => {
    setMain(null);
    setLeft(null);
    setShowLeft(null);
    setReconnects((n) => n + 1);
  }, []);

  const live = agent !== null && shown.kind === "none";
  const address = agent?.window ? { server: agent.tmux_server ?? null, target: agent.window } : null;
  const viewKey = `${agent?.id ?? ""}:${recovery.attempt}:${reconnects}`;
  const preflight = recovery.preflight;
  const failedWithCredentials = shown.kind === "failed" && !shown.unshowable && credentials !== null;

  return (
    <div
      data-testid="provider-surface"
      data-card={shown.kind === "none" ? "live" : shown.kind}
      className="flex h-full min-h-0 flex-col overflow-hidden bg-shell-bg text-shell-ink"
    >
      {preflight && (
        <div className={live ? "shrink-0 border-b border-shell-line" : "min-h-0 flex-1 overflow-auto"}>
          <PreflightPanel
            preflight={preflight}
            refresh={recovery.setPreflight}
            launch={recovery.resume}
            launchLabel="Continue"
            repo={repo}
          />
        </div>
      )}
      {live && views?.status.kind === "ready" && address && (
        <TerminalView key={viewKey} at={address} open={views.open} copy={views.copy} paste={views.paste} onView={setMain} />
      )}
      {!preflight && shown.kind !== "none" && (
        <section
          aria-label={shown.kind === "starting" ? `Starting ${p}` : shown.kind === "disconnected" ? "Disconnected" : shown.title}
          data-testid="state-card"
          data-kind={shown.kind}
          className={`flex flex-col items-center justify-center gap-3 p-s4 text-center ${leftShown ? "shrink-0" : "min-h-0 flex-1"}`}
        >
          {shown.kind === "starting" && (
            <>
              <span aria-hidden="true" className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-shell-acc border-t-transparent" />
              <h2 className="text-[15px] font-semibold">Starting {p}…</h2>
            </>
          )}
          {shown.kind === "disconnected" && (
            <>
              <h2 className="text-[15px] font-semibold">Disconnected from {p}</h2>
              <p className="text-sm text-shell-dim">The app's view of its pane closed. {P} itself may well still be running.</p>
              <button type="button" className={OUTLINE_BUTTON} onClick={reconnect}>
                Reconnect
              </button>
            </>
          )}
          {(shown.kind === "ended" || shown.kind === "failed") && (
            <>
              <h2 className={`text-[15px] font-semibold ${shown.kind === "failed" ? "text-shell-bad" : ""}`}>{shown.title}</h2>
              <p className="max-w-prose text-sm text-shell-dim"><CodeText text={shown.explanation ?? `Nothing of ${p} is on screen until it runs again.`} /></p>
              <div className="flex flex-wrap items-center justify-center gap-2">
                {failedWithCredentials && <span className="text-sm text-shell-dim">Sign in from the Inbox, then restart it.</span>}
                {shown.unshowable && (
                  <button
                    type="button"
                    className={OUTLINE_BUTTON}
                    onClick={() => {
                      views?.recheck();
                      reconnect();
                    }}
                  >
                    Check again
                  </button>
                )}
                {!shown.locked && !shown.unshowable && (
                  <button
                    type="button"
                    disabled={recovery.busy}
                    onClick={recovery.resume}
                    className={failedWithCredentials ? OUTLINE_BUTTON : SUCCESS_BUTTON}
                  >
                    {shown.kind === "failed" ? "Restart" : "Continue"}
                  </button>
                )}
                {leftOffer.available && (
                  <button type="button" className={OUTLINE_BUTTON} aria-expanded={leftShown} onClick={() => setShowLeft(!leftShown)}>
                    {leftShown ? "Hide what it left" : "Show what it left"}
                  </button>
                )}
              </div>
            </>
          )}
          {recovery.notice && (
            <p className={`text-sm ${recovery.notice.failed ? "text-shell-bad" : "text-shell-dim"}`}>{recovery.notice.text}</p>
          )}
        </section>
      )}
      {leftShown && views?.status.kind === "ready" && address && (
        <>
          {left?.kind === "error" && (
            <p className="shrink-0 px-3 py-1 text-xs text-shell-dim">Nothing of it is left to show: <CodeText text={left.message} /></p>
          )}
          <TerminalView key={`left:${viewKey}`} at={address} open={views.open} copy={views.copy} paste={views.paste} onView={setLeft} />
        </>
      )}
    </div>
  );
}
