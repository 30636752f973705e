// The job panel the setup screens share, until the app's own lives in core.
import type { ReactNode } from "react";
import { BUTTON_CLASS } from "../core/uiClasses";
import { IndeterminateBar, QUIET_BUTTON_CLASS } from "./frame";

export type JobLogStatus = "running" | "done" | "failed";

export function JobLog({
  title,
  status,
  lines,
  failure,
  onRetry,
  other,
  label,
  testId,
  children,
}: {
  title: ReactNode;
  status: JobLogStatus;
  lines: readonly string[];
  failure?: { headline: string; message: string };
  onRetry?: () => void;
  other?: { label: string; onClick: () => void };
  label: string;
  testId: string;
  children?: ReactNode;
}) {
  const shown = lines.slice(-6);
  return (
    <section
      aria-label={label}
      data-testid={testId}
      data-state={status}
      className="flex flex-col gap-3 rounded-lg border border-line-strong bg-surface p-4"
    >
      <div className="flex items-center gap-2 text-sm">
        <span className="flex min-w-0 flex-1 items-center gap-2">{title}</span>
        <span className={`font-mono text-[11px] uppercase tracking-wider ${status === "failed" ? "text-fail" : status === "done" ? "text-pass" : "text-ink-3"}`}>
          {status === "failed" ? "stopped" : status === "done" ? "done" : "running"}
        </span>
      </div>
      {status === "running" ? (
        <IndeterminateBar label={label} />
      ) : (
        <div className={`h-1 w-full rounded-full ${status === "failed" ? "bg-fail" : "bg-pass"}`} />
      )}
      {shown.length > 0 && (
        <ol data-testid={`${testId}-lines`} className="flex flex-col gap-0.5 overflow-hidden font-mono text-xs text-ink-2">
          {shown.map((line, index) => (
            <li key={`${lines.length - shown.length + index}`} className="truncate">
              {line}
            </li>
          ))}
        </ol>
      )}
      {status === "failed" && failure && (
        <div role="alert" data-testid={`${testId}-failed`} className="flex flex-wrap items-center gap-3 rounded-md bg-fail-soft px-3 py-2 text-sm text-fail">
          <span className="min-w-0 flex-1">
            <b>{failure.headline}</b> {failure.message}
          </span>
          {onRetry && (
            <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
              Retry
            </button>
          )}
          {other && (
            <button type="button" className={QUIET_BUTTON_CLASS} onClick={other.onClick}>
              {other.label}
            </button>
          )}
        </div>
      )}
      {children}
    </section>
  );
}
