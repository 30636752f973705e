import { Logo } from "../core/Logo";
import { ALERT_CLASS, BUTTON_CLASS } from "../core/uiClasses";

export function StartingScreen({ error, onRetry }: { error?: string | null; onRetry?: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-6 bg-canvas text-ink">
      <Logo className="text-3xl" />
      {error ? (
        <div role="alert" className={`${ALERT_CLASS} flex max-w-lg items-center gap-3`}>
          <span>Couldn't ask the engine what's set up: {error}</span>
          {onRetry && (
            <button type="button" className={BUTTON_CLASS} onClick={onRetry}>
              Retry
            </button>
          )}
        </div>
      ) : (
        <div className="flex w-64 flex-col items-center gap-3">
          <div className="onb-bar h-1 w-full rounded-full bg-surface-2" role="progressbar" aria-label="Starting">
            <div />
          </div>
          <span className="text-sm text-ink-2">Starting vostrel…</span>
        </div>
      )}
    </div>
  );
}
