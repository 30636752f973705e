import { MIN_API_VERSION, type EngineStatus } from "../core/engineStatus";
import type { ConnectionState } from "../core/store";
import { BUTTON_CLASS, GHOST_BUTTON_CLASS } from "../ui/uiClasses";
import { CodeText } from "../ui/CodeText";

export const CONNECTION_LABELS: Record<ConnectionState, { label: string; dot: string }> = {
  idle: { label: "no engine", dot: "bg-ink-3" },
  connecting: { label: "connecting…", dot: "bg-branch" },
  open: { label: "connected", dot: "bg-pass" },
  closed: { label: "reconnecting…", dot: "bg-sap" },
  unauthorized: { label: "token refused", dot: "bg-sap" },
};

export type Upgrading = "idle" | "running" | "failed";

interface BannerProps {
  status: EngineStatus;
  onRetry?: () => void;
  onUpgrade?: () => void;
  upgrading?: Upgrading;
}

function RetryButton({ onRetry }: { onRetry?: () => void }) {
  if (!onRetry) return null;
  return (
    <button type="button" className={`${GHOST_BUTTON_CLASS} ml-auto shrink-0`} onClick={onRetry}>
      Check again
    </button>
  );
}

const ALERT_LINE = "flex items-center gap-3 bg-sap-soft px-4 py-2 text-sm text-sap";

export function EngineBanner({ status, onRetry, onUpgrade, upgrading = "idle" }: BannerProps) {
  switch (status.state) {
    case "connecting":
    case "ok":
      return null;
    case "update-app":
      return (
        <div role="status" data-testid="engine-banner" className="bg-branch-soft px-4 py-2 text-sm text-ink">
          <b>Update available</b> vostrel {status.meta.engine_version} (API {status.meta.api_version}) is newer than
          this app knows. It still works; update the app for everything it offers.
        </div>
      );
    case "upgrade-engine": {
      const api = status.meta.api_version || "unknown";
      const range = `${MIN_API_VERSION.major}.${MIN_API_VERSION.minor} up to 2.0`;
      return (
        <div role="alert" data-testid="engine-banner" className={ALERT_LINE}>
          <span>
            vostrel {status.meta.engine_version} (API {api}) is older than this app supports (API {range}).
            {onUpgrade ? (
              " Upgrade the engine; the app reconnects to the new one."
            ) : (
              <>
                {" Upgrade the engine: "}
                <code className="font-mono">uv tool upgrade vostrel</code>
              </>
            )}
          </span>
          {onUpgrade && (
            <button
              type="button"
              data-testid="banner-upgrade"
              className={`${BUTTON_CLASS} ml-auto shrink-0`}
              disabled={upgrading === "running"}
              onClick={onUpgrade}
            >
              {upgrading === "running" ? "Upgrading…" : upgrading === "failed" ? "Upgrade failed · Retry" : "Upgrade the engine"}
            </button>
          )}
          {onRetry && (
            <button type="button" className={`${GHOST_BUTTON_CLASS} ${onUpgrade ? "" : "ml-auto"} shrink-0`} onClick={onRetry}>
              Check again
            </button>
          )}
        </div>
      );
    }
    case "refused":
      return (
        <div role="alert" data-testid="engine-banner" className={ALERT_LINE}>
          <span>
            The vostrel engine refused this app (<CodeText text={status.message} />). Open the app yourself, not from an agent's
            terminal.
          </span>
          <RetryButton onRetry={onRetry} />
        </div>
      );
    default:
      return (
        <div role="alert" data-testid="engine-banner" className={ALERT_LINE}>
          <span>Can't reach the vostrel engine: <CodeText text={status.message} /></span>
          <RetryButton onRetry={onRetry} />
        </div>
      );
  }
}

export function EngineHealth({ connection, ...banner }: BannerProps & { connection?: ConnectionState }) {
  if (banner.status.state === "ok" && (connection === undefined || connection === "open")) return null;
  const look = CONNECTION_LABELS[connection ?? "connecting"];
  return (
    <div data-testid="engine-health">
      {connection !== "open" && (
        <div data-testid="connection" className="flex items-center gap-2 px-4 py-1 text-xs text-ink-3">
          <span className={`inline-block h-[7px] w-[7px] rounded-full ${look.dot}`} />
          daemon · {look.label}
        </div>
      )}
      <EngineBanner {...banner} />
    </div>
  );
}
