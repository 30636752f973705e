import { useEffect, useId, useState } from "react";
import type { AboutInfo, AppUpdates, UpdateStatus } from "../core/bridge";
import { ALERT_CLASS, BUTTON_CLASS, CARD_CLASS, MONO_CLASS, SECTION_TITLE_CLASS } from "../ui/uiClasses";
import { lastCheckedText, licenseTitle, updateFailureText } from "./updateText";

export interface AboutSectionProps {
  /** `readAbout`; absent in a plain browser. */
  read?: () => Promise<AboutInfo>;
  /** `appUpdates`; absent in a plain browser. */
  updates?: Pick<AppUpdates, "check" | "restart">;
  /** The store's `appUpdate`. */
  status?: UpdateStatus | null;
}

type Action = "check" | "restart";

/** Settings' last section: the running version, the app's own update state and its licence files. */
export function AboutSection({ read, updates, status = null }: AboutSectionProps) {
  const headingId = useId();
  const [about, setAbout] = useState<AboutInfo | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);

  useEffect(() => {
    if (!read) return;
    let alive = true;
    read().then(
      (info) => {
        if (alive) setAbout(info);
      },
      (reason: unknown) => {
        if (alive) setReadError(updateFailureText(reason));
      },
    );
    return () => {
      alive = false;
    };
  }, [read]);

  const version = about?.version ?? status?.version ?? null;

  return (
    <section id="about" data-testid="about" aria-labelledby={headingId} className="flex flex-col gap-3">
      <div className="flex items-baseline gap-3">
        <h2 id={headingId} className={SECTION_TITLE_CLASS}>
          About
        </h2>
        <span className={`${MONO_CLASS} text-xs text-ink-3`}>{version ? `vostrel ${version}` : "vostrel"}</span>
      </div>
      {updates && status?.automatic && <UpdateBlock updates={updates} status={status} />}
      {!read && (
        <p className="text-sm text-ink-2">
          The app carries its license (LICENSE, SCHEDULE-A) and third-party notices; open it to read them here.
        </p>
      )}
      {readError !== null && (
        <p role="alert" className="text-sm text-sap">
          {`Could not read the license files: ${readError}`}
        </p>
      )}
      {about && about.files.length > 0 && (
        <div className={`${CARD_CLASS} divide-y divide-line`}>
          {about.files.map((file) => (
            <LicenseFile
              key={file.name}
              name={file.name}
              text={file.text}
              open={open === file.name}
              onToggle={() => setOpen((current) => (current === file.name ? null : file.name))}
            />
          ))}
        </div>
      )}
    </section>
  );
}

function UpdateBlock({ updates, status }: { updates: Pick<AppUpdates, "check" | "restart">; status: UpdateStatus }) {
  const [running, setRunning] = useState<Action | null>(null);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const checking = running === "check" || status.checking;

  async function run(action: Action) {
    setRunning(action);
    setMessage(null);
    try {
      if (action === "check") {
        // The block follows the store, which the check's own events keep current.
        const answer = await updates.check();
        if (answer.pending === null) setMessage({ text: "This is the latest version.", failed: false });
      } else {
        await updates.restart();
      }
    } catch (reason) {
      setMessage({ text: `Could not ${action}: ${updateFailureText(reason)}`, failed: true });
    } finally {
      setRunning(null);
    }
  }

  return (
    <div data-testid="about-update" className="flex flex-col gap-2">
      <div className={`${CARD_CLASS} flex flex-wrap items-center justify-between gap-3 px-4 py-3`}>
        <div className="min-w-0">
          <div className="text-sm font-medium text-ink">
            {status.pending ? `vostrel ${status.pending} is installed` : `Version ${status.version}`}
          </div>
          <div className="text-xs text-ink-2">
            {status.pending
              ? "It starts the next time vostrel opens."
              : status.last_checked !== null
                ? `Last checked ${lastCheckedText(status.last_checked)}`
                : // A check that just failed is no "not checked": the alert below says what happened.
                  message?.failed
                  ? null
                  : "Not checked yet"}
          </div>
        </div>
        {status.pending ? (
          <button type="button" className={BUTTON_CLASS} disabled={running !== null} onClick={() => void run("restart")}>
            Restart to update
          </button>
        ) : (
          <button type="button" className={BUTTON_CLASS} disabled={running !== null || status.checking} onClick={() => void run("check")}>
            {checking ? "Checking…" : "Check now"}
          </button>
        )}
      </div>
      {message !== null &&
        (message.failed ? (
          <p role="alert" className={ALERT_CLASS}>
            {message.text}
          </p>
        ) : (
          <p role="status" className="text-sm text-ink-2">
            {message.text}
          </p>
        ))}
    </div>
  );
}

function LicenseFile({ name, text, open, onToggle }: { name: string; text: string | null; open: boolean; onToggle: () => void }) {
  const textId = useId();
  return (
    <div data-testid={`about-${name}`} className="px-4 py-2.5">
      <div className="flex items-center justify-between gap-3">
        <div className="min-w-0">
          <span className="text-sm text-ink">{licenseTitle(name)}</span>{" "}
          <span className={`${MONO_CLASS} text-xs text-ink-3`}>{name}</span>
        </div>
        {text === null ? (
          <span className="text-xs text-ink-3">{`Not in this build (a development build carries no ${name})`}</span>
        ) : (
          <button type="button" className={BUTTON_CLASS} aria-expanded={open} aria-controls={open ? textId : undefined} onClick={onToggle}>
            {open ? "Hide" : "Show"}
          </button>
        )}
      </div>
      {open && text !== null && (
        <pre
          id={textId}
          data-testid={`about-${name}-text`}
          className="mt-2 max-h-[24rem] overflow-auto rounded-md border border-line bg-canvas-2 p-3 font-mono text-xs whitespace-pre-wrap text-ink-2"
        >
          {text}
        </pre>
      )}
    </div>
  );
}
