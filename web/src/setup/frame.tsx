import type { ReactNode } from "react";
import { Logo } from "../ui/Logo";
import { ALERT_CLASS, BUTTON_CLASS, PAGE_TITLE_CLASS } from "../ui/uiClasses";

export const PRIMARY_BUTTON_CLASS =
  "inline-flex items-center justify-center gap-1.5 rounded-md border border-transparent bg-branch px-4 py-1.5 text-sm font-medium text-on-branch hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-50";
export const QUIET_BUTTON_CLASS =
  "inline-flex items-center gap-1.5 rounded-md px-3 py-1.5 text-sm text-ink-2 hover:bg-surface-2 hover:text-ink disabled:cursor-not-allowed disabled:opacity-50";
export const LINK_BUTTON_CLASS = "text-branch underline-offset-2 hover:underline disabled:opacity-50";
export const SMALL_NOTE_CLASS = "text-xs leading-relaxed text-ink-3";

export function Spinner() {
  return (
    <span
      aria-hidden="true"
      className="inline-block h-[14px] w-[14px] shrink-0 animate-spin rounded-full border-2 border-branch border-t-transparent"
    />
  );
}

export function IndeterminateBar({ label = "Working" }: { label?: string }) {
  return (
    <div className="onb-bar h-1 w-full rounded-full bg-surface-2" role="progressbar" aria-label={label}>
      <div />
    </div>
  );
}

export function OnboardingFrame({
  step,
  narrow = false,
  kicker,
  title,
  lede,
  children,
}: {
  step: string;
  narrow?: boolean;
  kicker?: ReactNode;
  title?: ReactNode;
  lede?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <main
      aria-label="Set up vostrel"
      data-testid="onboarding"
      data-step={step}
      className="flex h-full flex-col overflow-y-auto bg-canvas text-ink"
    >
      <div className="flex items-center px-6 py-4">
        <Logo />
      </div>
      <div className={`mx-auto flex w-full flex-col gap-5 px-6 pb-12 pt-6 ${narrow ? "max-w-[560px]" : "max-w-[728px]"}`}>
        <div className="flex flex-col gap-2">
          {kicker && <p className="font-mono text-[11px] uppercase tracking-[0.14em] text-ink-3">{kicker}</p>}
          {title && <h1 className={PAGE_TITLE_CLASS}>{title}</h1>}
          {lede && <p className="text-[15px] leading-relaxed text-ink-2">{lede}</p>}
        </div>
        {children}
      </div>
    </main>
  );
}

export function StartingScreen({ error, onRetry }: { error?: string | null; onRetry?: () => void }) {
  return (
    <div data-testid="starting" className="flex h-full flex-col items-center justify-center gap-6 bg-canvas px-6 text-ink">
      <Logo className="text-2xl" />
      {error ? (
        <div role="alert" data-testid="starting-failed" className={`${ALERT_CLASS} flex max-w-lg items-center gap-3`}>
          <span>Couldn't ask the engine what's set up: {error}</span>
          {onRetry && (
            <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
              Retry
            </button>
          )}
        </div>
      ) : (
        <div className="flex w-64 flex-col items-center gap-3">
          <IndeterminateBar label="Starting" />
          <span className="text-sm text-ink-2">Starting vostrel…</span>
        </div>
      )}
      <p className={`${SMALL_NOTE_CLASS} max-w-sm text-center`}>
        The engine runs inside the app, from its own folder. Nothing is added to your PATH or anywhere else on your computer.
      </p>
    </div>
  );
}
