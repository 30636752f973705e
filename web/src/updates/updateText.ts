import type { UpdateProgress } from "../core/bridge";
import { isWebAddress } from "../core/openAddress";
import { plainError } from "../core/plainError";

/** A version whose build metadata names a release-branch build: `+release.<build>.<12 hex>` at the end. */
export const RELEASE_BUILD_PATTERN = /\+release\.[0-9]+\.[0-9a-f]{12}$/;

export const LICENSE_TITLES: Readonly<Record<string, string>> = {
  LICENSE: "Vostrel License",
  "SCHEDULE-A": "Schedule A",
  "THIRD_PARTY_NOTICES.txt": "Third-party notices",
};

export function licenseTitle(name: string): string {
  return Object.hasOwn(LICENSE_TITLES, name) ? LICENSE_TITLES[name] : name;
}

/**
 * The shown form of a desktop failure. The updater's download-status failure arrives wholly in backquotes, which
 * the tidy-up would drop entirely; its inside is the message, so it is unwrapped first.
 */
export function updateFailureText(reason: unknown): string {
  const text = typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason);
  const whole = /^\s*`([^`]*)`\s*$/.exec(text);
  return plainError(whole ? whole[1] : text);
}

/** Whole units, rounded down: "just now", "5m", "2h", "3d". */
export function shortAge(seconds: number): string {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h`;
  return `${Math.floor(seconds / 86400)}d`;
}

export function lastCheckedText(lastChecked: number, nowMs: number = Date.now()): string {
  const age = shortAge(nowMs / 1000 - lastChecked);
  return age === "just now" ? age : `${age} ago`;
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

function named(version: string | null): string {
  return version ? `vostrel ${version}` : "vostrel";
}

export function releaseProgressText(version: string | null, progress: UpdateProgress | null): string {
  if (!progress) return "Checking the release branch's latest build…";
  switch (progress.kind) {
    case "found":
      return `Found vostrel ${progress.version}.`;
    case "installing":
      return `Installing ${named(version)}…`;
    case "downloading":
      return progress.total === null
        ? `Downloading ${named(version)}: ${megabytes(progress.downloaded)} MB`
        : `Downloading ${named(version)}: ${megabytes(progress.downloaded)} of ${megabytes(progress.total)} MB`;
  }
}

/** Opens an address only when it is http(s); the opener's own failure is not the caller's concern. */
export function openWebAddress(openUrl: (url: string) => Promise<void>, url: string): void {
  if (!isWebAddress(url)) return;
  openUrl(url).catch(() => {});
}
