import type { ReactNode } from "react";
import { GHOST_BUTTON_CLASS, SAP_BUTTON_CLASS } from "./uiClasses";

export const JOB_LOG_LINES = 6;

/** An engine job the user watches: its last lines, its outcome and its retry. */
export function JobLog(props: {
  title: ReactNode;
  status: string;
  lines: readonly string[];
  failure?: { headline: string; message: string } | null;
  onRetry?: () => void;
  other?: { label: string; onClick: () => void };
  label: string;
  testId: string;
  children?: ReactNode;
}) {
  const { status, lines, testId } = props;
  const word = status === "failed" ? "stopped" : status === "done" ? "done" : "running";
  return (
    <section aria-label={props.label} data-testid={testId} data-state={status} className="flex flex-col gap-2">
      <header className="flex items-baseline justify-between gap-3 text-sm">
        <span className="flex min-w-0 items-center gap-2">{props.title}</span>
        <span className="font-mono text-xs text-ink-3">{word}</span>
      </header>
      {status === "failed" ? (
        <div className="h-1.5 rounded-full bg-fail" />
      ) : status === "done" ? (
        <div className="h-1.5 rounded-full bg-pass" />
      ) : (
        <div role="progressbar" aria-label={props.label} className="onb-bar h-1.5 w-full rounded-full bg-surface-2">
          <div />
        </div>
      )}
      {lines.length > 0 && (
        <ol
          aria-live="polite"
          data-testid={`${testId}-lines`}
          className="rounded-md bg-surface-2 px-3 py-2 font-mono text-[13px] [overflow-wrap:anywhere]"
        >
          {lines.slice(-JOB_LOG_LINES).map((line, i) => (
            <li key={`${lines.length}-${i}`}>{line}</li>
          ))}
        </ol>
      )}
      {status === "failed" && props.failure && (
        <div role="alert" data-testid={`${testId}-failed`} className="flex flex-wrap items-center gap-2 rounded-md bg-sap-soft px-3 py-2 text-sm">
          <p className="w-full whitespace-pre-line">
            <b className="text-fail">{props.failure.headline}</b> {props.failure.message}
          </p>
          {props.onRetry && (
            <button type="button" className={SAP_BUTTON_CLASS} onClick={props.onRetry}>
              Retry
            </button>
          )}
          {props.other && (
            <button type="button" className={GHOST_BUTTON_CLASS} onClick={props.other.onClick}>
              {props.other.label}
            </button>
          )}
        </div>
      )}
      {props.children}
    </section>
  );
}
