import { useEffect, useRef, useState } from "react";
import { openUrl } from "../core/bridge";
import { BUTTON_CLASS, GHOST_BUTTON_CLASS, INPUT_CLASS } from "../ui/uiClasses";
import { SignInChoices, SignInCodeForm } from "./signInControls";
import type { PtyViews } from "../terminal/PtyViewProvider";
import { Spinner } from "./frame";
import { PaneTerminal } from "./paneSeam";
import type { PaneAt } from "./readPane";
import { useProviderSignIn, type SignInOptions } from "./useProviderSignIn";
import { CodeText } from "../ui/CodeText";

export function SignInPaneView({
  at,
  views,
  fitReader,
}: {
  at: PaneAt;
  views: PtyViews;
  fitReader: (size: { cols: number; rows: number } | null) => void;
}) {
  useEffect(() => () => fitReader(null), [fitReader]);
  return <PaneTerminal at={at} views={views} onSize={fitReader} />;
}

/** Signs an agent provider in, following its sign-in pane: link, choices, code, details. */
export function ProviderSignIn({ autoStart = false, small = false, ...options }: SignInOptions & { autoStart?: boolean; small?: boolean }) {
  const flow = useProviderSignIn(options);
  const details = options.details ?? true;
  const { name, phase, link, pane, views } = flow;
  const [showDetails, setShowDetails] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const started = useRef(false);

  const begin = (restart: boolean) => {
    setShowDetails(false);
    setCopied(false);
    setCopyFailed(false);
    flow.start(restart);
  };

  const { start } = flow;
  useEffect(() => {
    if (!autoStart || started.current) return;
    started.current = true;
    if (phase.kind === "idle") start(false);
  }, [autoStart, phase.kind, start]);

  if (phase.kind === "idle") {
    return (
      <button type="button" className={small ? `${BUTTON_CLASS} px-2 py-0.5 text-xs` : BUTTON_CLASS} onClick={() => begin(false)}>
        Sign in to {name}
      </button>
    );
  }

  const terminal = "terminal" in phase ? phase.terminal : null;
  const asking = phase.kind === "waiting" || phase.kind === "choose" || phase.kind === "code";
  const spinning = phase.kind === "starting" || phase.kind === "waiting" || phase.kind === "checking";
  const canDetail = details && terminal !== null && pane !== null && views !== null && phase.kind !== "done";
  const copy = () => {
    if (!link || !views) return;
    views.copy(link).then(
      () => {
        setCopied(true);
        setCopyFailed(false);
      },
      () => setCopyFailed(true),
    );
  };
  return (
    <div
      role="status"
      aria-label={`Sign in to ${name}`}
      data-testid="sign-in-flow"
      data-phase={phase.kind}
      className="flex flex-col gap-3 rounded-lg border border-line-strong bg-surface p-3 text-sm"
    >
      <div className="flex flex-wrap items-center gap-2">
        {spinning && <Spinner />}
        <span className={phase.kind === "done" ? "text-pass" : phase.kind === "failed" ? "text-sap" : "text-ink"}>
          {phase.kind === "starting" && `Starting ${name}'s sign-in…`}
          {phase.kind === "waiting" && `Finish signing in to ${name} in your browser…`}
          {phase.kind === "checking" && "Confirming your sign-in…"}
          {phase.kind === "done" && `Signed in to ${name} ✓`}
          {phase.kind === "failed" && `Couldn't sign in to ${name}`}
          {phase.kind === "choose" && phase.question}
          {phase.kind === "code" && phase.prompt}
        </span>
        <span className="ml-auto flex flex-wrap items-center gap-1.5">
          {asking && link && (
            <button type="button" className={GHOST_BUTTON_CLASS} onClick={() => void openUrl(link).catch(() => undefined)}>
              Open browser ↗
            </button>
          )}
          {asking && link && views && (
            <button type="button" className={GHOST_BUTTON_CLASS} onClick={copy}>
              {copied ? "Link copied" : "Copy sign-in link"}
            </button>
          )}
          {canDetail && (
            <button type="button" aria-expanded={showDetails} className={GHOST_BUTTON_CLASS} onClick={() => setShowDetails((shown) => !shown)}>
              {showDetails ? "Hide details" : "Show details"}
            </button>
          )}
          <button type="button" className={GHOST_BUTTON_CLASS} onClick={flow.cancel}>
            {phase.kind === "done" || phase.kind === "failed" ? "Close" : "Cancel"}
          </button>
        </span>
      </div>
      {(phase.kind === "starting" || phase.kind === "waiting") && (
        <p className="text-xs text-ink-3">
          Follow the steps in your browser, then come back here. This updates automatically when you're signed in. Your password stays with {name}.
        </p>
      )}
      {copyFailed && link && (
        <div className="flex flex-col gap-1 text-xs text-ink-2">
          <span>Couldn't copy the sign-in link. Select it below and copy it into your browser.</span>
          <input aria-label="Sign-in link" readOnly value={link} className={`${INPUT_CLASS} font-mono`} onFocus={(event) => event.currentTarget.select()} />
        </div>
      )}
      {phase.kind === "choose" && <SignInChoices choices={phase.choices} onAnswer={(n) => void flow.answer(phase.terminal, n)} />}
      {phase.kind === "code" && (
        <SignInCodeForm placeholder="Paste the code from the browser" onAnswer={(text) => flow.answer(phase.terminal, text)} />
      )}
      {phase.kind === "failed" && (
        <p role="alert" className="rounded-md bg-sap-soft px-3 py-2 text-sap">
          <CodeText text={phase.message} />{" "}
          <button type="button" className={BUTTON_CLASS} onClick={() => begin(true)}>
            Try again
          </button>
        </p>
      )}
      {showDetails && canDetail && pane && views && (
        <div data-testid="sign-in-details" className="flex h-64 flex-col overflow-hidden rounded-md bg-shell-bg text-shell-ink">
          <div className="px-3 py-1 font-mono text-xs text-shell-dim">{name} sign-in</div>
          <div className="min-h-0 flex-1">
            <SignInPaneView key={pane.terminal} at={pane.at} views={views} fitReader={flow.fitReader} />
          </div>
        </div>
      )}
    </div>
  );
}
