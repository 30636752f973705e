import { useState } from "react";
import { changelogUrl, type AppUpdates } from "../core/bridge";
import { BUTTON_CLASS, GHOST_BUTTON_CLASS, MONO_CLASS, PASS_BUTTON_CLASS } from "../ui/uiClasses";
import type { PendingAppUpdate } from "./appUpdates";
import { openWebAddress, updateFailureText } from "./updateText";

export type AppUpdateItem = NonNullable<PendingAppUpdate>;

export interface AppUpdateCardProps {
  item: AppUpdateItem;
  updates: Pick<AppUpdates, "restart" | "dismiss">;
  openUrl: (url: string) => Promise<void>;
}

/**
 * The inbox's card for this app's own update. It never removes itself: a dismissal changes the status, and the
 * inbox drops the card when `pendingAppUpdate` stops giving an item. Key it by the item's kind and version.
 */
export function AppUpdateCard({ item, updates, openUrl }: AppUpdateCardProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pending = item.kind === "pending";

  async function run(action: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (reason) {
      setError(updateFailureText(reason));
    } finally {
      setBusy(false);
    }
  }

  return (
    <article
      aria-label="App update"
      data-testid="app-update-card"
      data-kind={item.kind}
      className="relative overflow-hidden rounded-lg border border-line-strong bg-surface py-3 pr-4 pl-5"
    >
      <span aria-hidden="true" className="absolute inset-y-0 left-0 w-[2px] bg-pass" />
      <div className={`${MONO_CLASS} text-[11px] uppercase tracking-wider text-pass`}>update</div>
      <h3 className="mt-1 text-sm font-semibold text-ink">
        {pending ? `vostrel ${item.version} is installed` : `Updated to vostrel ${item.version}`}
      </h3>
      {pending && <p className="mt-0.5 text-sm text-ink-2">It starts the next time vostrel opens; restart whenever suits you.</p>}
      {error !== null && (
        <p role="alert" className="mt-2 text-sm text-sap">
          {error}
        </p>
      )}
      <div className="mt-3 flex flex-wrap items-center gap-2">
        {pending ? (
          <button type="button" className={PASS_BUTTON_CLASS} disabled={busy} onClick={() => void run(updates.restart)}>
            Restart to update
          </button>
        ) : (
          <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void run(updates.dismiss)}>
            Dismiss
          </button>
        )}
        <button
          type="button"
          className={`${GHOST_BUTTON_CLASS} underline-offset-2 hover:underline`}
          onClick={() => openWebAddress(openUrl, changelogUrl(item.version))}
        >
          What's new
        </button>
      </div>
    </article>
  );
}
