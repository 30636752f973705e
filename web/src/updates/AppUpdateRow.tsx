import { useEffect, useState, type ReactNode } from "react";
import type { AboutInfo, AppUpdater, ReleaseBuildUpdater, UpdateProgress } from "../core/bridge";
import type { DaemonClient } from "../core/daemonClient";
import { BUTTON_CLASS, GHOST_BUTTON_CLASS } from "../ui/uiClasses";
import { RELEASE_BUILD_PATTERN, releaseProgressText, updateFailureText } from "./updateText";

const ROW_ALERT_CLASS = "text-sm text-sap";

/** The settings row's shape and inset: label and help on the left, controls on the right. */
function UpdateRowFrame({ label, help, testId, children, below }: { label: string; help: ReactNode; testId: string; children?: ReactNode; below?: ReactNode }) {
  return (
    <div data-testid={testId} className="flex flex-col gap-2 px-4 py-3">
      <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-2">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium text-ink">{label}</div>
          <div className="mt-0.5 text-xs text-ink-2">{help}</div>
        </div>
        <div className="flex shrink-0 items-center gap-2">{children}</div>
      </div>
      {below}
    </div>
  );
}

/** Downloaded against total; without a total the bar has no maximum and only shows that bytes flow. */
function DownloadBar({ downloaded, total }: { downloaded: number; total: number | null }) {
  const known = total !== null && total > 0;
  const share = known ? Math.min(1, downloaded / total) : null;
  return (
    <div
      role="progressbar"
      aria-label="Download"
      aria-valuemin={known ? 0 : undefined}
      aria-valuemax={known ? total : undefined}
      aria-valuenow={known ? Math.min(downloaded, total) : undefined}
      className={`h-1 w-full overflow-hidden rounded-full bg-surface-2${share === null ? " onb-bar" : ""}`}
    >
      {/* Without a total, the shared running bar's moving part: a full bar would read as done. */}
      <div
        className={share === null ? undefined : "h-full bg-pass transition-[width]"}
        style={share === null ? { background: "var(--pass)" } : { width: `${share * 100}%` }}
      />
    </div>
  );
}

type Step =
  | { kind: "idle" }
  | { kind: "latest" }
  | { kind: "working"; version: string | null; progress: UpdateProgress | null }
  | { kind: "installed"; version: string }
  | { kind: "restarting"; version: string };

export interface ReleaseBuildRowProps {
  testId: string;
  label: string;
  idle: string;
  latest: string;
  action: string;
  /** Resolves to the offered version, or null when there is nothing newer. */
  check?: () => Promise<string | null>;
  confirm?: (version: string) => string;
  updater: Pick<ReleaseBuildUpdater, "restart">;
  /** Installs with progress; resolves to the installed version, or null when already at the latest. */
  run: (onProgress: (progress: UpdateProgress) => void, argument: string) => Promise<string | null>;
}

export function ReleaseBuildRow({ testId, label, idle, latest, action, check, confirm, updater, run }: ReleaseBuildRowProps) {
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const [offered, setOffered] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function runCheck(probe: () => Promise<string | null>) {
    setChecking(true);
    setError(null);
    try {
      const version = await probe();
      if (version !== null) {
        setStep({ kind: "idle" });
        setOffered(version);
      } else {
        setStep({ kind: "latest" });
      }
    } catch (reason) {
      setError(updateFailureText(reason));
    } finally {
      setChecking(false);
    }
  }

  async function runInstall(argument: string) {
    setOffered(null);
    setStep({ kind: "working", version: null, progress: null });
    setError(null);
    const onProgress = (progress: UpdateProgress) =>
      setStep((current) => {
        const known = current.kind === "working" ? current.version : null;
        return { kind: "working", version: progress.kind === "found" ? progress.version : known, progress };
      });
    try {
      const version = await run(onProgress, argument);
      setStep(version !== null ? { kind: "installed", version } : { kind: "latest" });
    } catch (reason) {
      setError(updateFailureText(reason));
      setStep({ kind: "idle" });
    }
  }

  async function restart(version: string) {
    setStep({ kind: "restarting", version });
    try {
      await updater.restart();
    } catch (reason) {
      setError(updateFailureText(reason));
      setStep({ kind: "installed", version });
    }
  }

  const working = step.kind === "working";
  let text: string;
  if (step.kind === "working") text = releaseProgressText(step.version, step.progress);
  else if (step.kind === "installed" || step.kind === "restarting") text = `vostrel ${step.version} is installed. Restart to use it.`;
  else if (step.kind === "latest") text = latest;
  else if (offered !== null && confirm) text = confirm(offered);
  else text = idle;

  let controls: ReactNode;
  if (step.kind === "installed" || step.kind === "restarting") {
    const version = step.version;
    controls = (
      <button type="button" className={BUTTON_CLASS} disabled={step.kind === "restarting"} onClick={() => void restart(version)}>
        Restart
      </button>
    );
  } else if (offered !== null) {
    const version = offered;
    controls = (
      <>
        <button type="button" className={BUTTON_CLASS} onClick={() => void runInstall(version)}>
          Confirm
        </button>
        <button type="button" className={GHOST_BUTTON_CLASS} onClick={() => setOffered(null)}>
          Cancel
        </button>
      </>
    );
  } else {
    controls = (
      <button
        type="button"
        className={BUTTON_CLASS}
        disabled={working || checking}
        onClick={() => void (check ? runCheck(check) : runInstall(""))}
      >
        {working ? "Installing…" : checking ? "Checking…" : action}
      </button>
    );
  }

  const download = step.kind === "working" && step.progress?.kind === "downloading" ? step.progress : null;
  const below = (
    <>
      {download && <DownloadBar downloaded={download.downloaded} total={download.total} />}
      {error !== null && (
        <p role="alert" className={ROW_ALERT_CLASS}>
          {`Could not install: ${error}`}
        </p>
      )}
    </>
  );

  return (
    <UpdateRowFrame label={label} help={<span aria-live="polite">{text}</span>} testId={testId} below={below}>
      {controls}
    </UpdateRowFrame>
  );
}

export interface ReleaseBuildRowsProps {
  updater: ReleaseBuildUpdater;
  /** The running version's text, or null while unknown. */
  version: string | null;
}

/** Staff rows for the release branch: install its newest build, and from such a build go back to stable. */
export function ReleaseBuildRows({ updater, version }: ReleaseBuildRowsProps) {
  return (
    <>
      <ReleaseBuildRow
        testId="release-build-row"
        label="Latest release-branch build"
        idle="Installs the newest build of the release branch, before it ships."
        latest="This is the release branch's latest build already."
        action="Install"
        updater={updater}
        run={(onProgress) => updater.install(onProgress)}
      />
      {version !== null && RELEASE_BUILD_PATTERN.test(version) && (
        <ReleaseBuildRow
          testId="return-to-stable-row"
          label="Return to stable"
          idle="Goes back to the current stable release, even at this version."
          latest="The stable release is not newer than this build."
          action="Return to stable"
          check={() => updater.checkStable()}
          confirm={(offered) => `Installs vostrel ${offered} stable; restart to finish.`}
          updater={updater}
          run={(onProgress, offered) => updater.returnToStable(onProgress, offered)}
        />
      )}
    </>
  );
}

type UpdateStep = { kind: "idle" } | { kind: "checking" } | { kind: "installed"; version: string } | { kind: "latest" } | { kind: "restarting"; version: string };

export interface AppUpdateRowProps {
  /** The daemon client; only its staff probe is used. */
  client: Pick<DaemonClient, "debug">;
  updater?: AppUpdater;
  release?: ReleaseBuildUpdater;
  readAbout?: () => Promise<AboutInfo>;
}

/** Staff tools for this app's own updates; shows nothing for other users. */
export function AppUpdateRow({ client, updater, release, readAbout }: AppUpdateRowProps) {
  const [staff, setStaff] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [step, setStep] = useState<UpdateStep>({ kind: "idle" });
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    client.debug().then(
      (answer) => {
        if (alive) setStaff(answer?.staff === true);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [client]);

  const wantsVersion = release !== undefined && readAbout !== undefined;
  useEffect(() => {
    if (!wantsVersion || !readAbout) return;
    let alive = true;
    readAbout().then(
      (info) => {
        if (alive) setVersion(info.version);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [wantsVersion, readAbout]);

  if (!staff || (!updater && !release)) return null;

  async function install(install: AppUpdater["install"]) {
    setStep({ kind: "checking" });
    setError(null);
    try {
      const installed = await install();
      setStep(installed !== null ? { kind: "installed", version: installed } : { kind: "latest" });
    } catch (reason) {
      setError(updateFailureText(reason));
      setStep({ kind: "idle" });
    }
  }

  async function restart(restart: AppUpdater["restart"], installed: string) {
    setStep({ kind: "restarting", version: installed });
    try {
      await restart();
    } catch (reason) {
      setError(updateFailureText(reason));
      setStep({ kind: "installed", version: installed });
    }
  }

  let help = "Checks for a newer build of this app (a beta checks the beta channel) and installs it.";
  if (step.kind === "installed" || step.kind === "restarting") help = `vostrel ${step.version} is installed. Restart to use it.`;
  else if (step.kind === "latest") help = "This is the latest build.";

  return (
    <div data-testid="app-update" className="flex flex-col divide-y divide-line">
      {updater && (
        <UpdateRowFrame label="Update the app" help={help} testId="app-update-row">
          {step.kind === "installed" || step.kind === "restarting" ? (
            <button
              type="button"
              className={BUTTON_CLASS}
              disabled={step.kind === "restarting"}
              onClick={() => void restart(updater.restart, step.version)}
            >
              Restart
            </button>
          ) : (
            <button type="button" className={BUTTON_CLASS} disabled={step.kind === "checking"} onClick={() => void install(updater.install)}>
              {step.kind === "checking" ? "Updating…" : "Update"}
            </button>
          )}
        </UpdateRowFrame>
      )}
      {release && <ReleaseBuildRows updater={release} version={version} />}
      {error !== null && (
        <p role="alert" className={`${ROW_ALERT_CLASS} px-4 py-2`}>
          {`Could not update: ${error}`}
        </p>
      )}
    </div>
  );
}
