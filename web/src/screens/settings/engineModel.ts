// How the engine's health checks are sorted for the Engine & health section.

export interface HealthCheck {
  name: string;
  level: string;
  detail: string;
}

const PROVIDER_NAMES: Record<string, string[]> = {
  claude: ["claude code", "claude"],
  codex: ["codex"],
  antigravity: ["google antigravity", "agy"],
  opencode: ["opencode"],
};

export const UPDATE_CHECK = "vostrel update";

/** The provider a "<X> sign-in" check is about; those belong to the Providers section. */
export function signInCheckProvider(name: string): string | null {
  if (!name.endsWith(" sign-in")) return null;
  const subject = name.slice(0, -" sign-in".length).toLowerCase();
  for (const [id, names] of Object.entries(PROVIDER_NAMES)) if (id === subject || names.includes(subject)) return id;
  return null;
}

export function readChecks(answer: unknown): HealthCheck[] {
  const list = Array.isArray(answer) ? answer : Array.isArray((answer as { checks?: unknown })?.checks) ? (answer as { checks: unknown[] }).checks : [];
  return list
    .filter((entry): entry is Record<string, unknown> => Boolean(entry) && typeof entry === "object")
    .map((entry) => ({ name: String(entry.name ?? ""), level: String(entry.level ?? ""), detail: String(entry.detail ?? "") }));
}

export function groupChecks(checks: HealthCheck[]): { shown: HealthCheck[]; optional: HealthCheck[]; updateNotice: string | null } {
  const mine = checks.filter((check) => signInCheckProvider(check.name) === null);
  const optional = mine.filter((check) => check.level === "warn" && check.detail.includes("only needed"));
  // A newer engine is told once, on the Engine row with its button, not again among the checks.
  const shown = mine.filter((check) => !optional.includes(check) && check.name !== UPDATE_CHECK);
  const update = checks.find((check) => check.name === UPDATE_CHECK);
  return { shown, optional, updateNotice: update ? update.detail : null };
}

/** Things that need attention: shown checks not ok, and the update notice whatever its level. */
export function attentionCount(shown: HealthCheck[], updateNotice: string | null): number {
  return shown.filter((check) => check.level !== "ok").length + (updateNotice !== null ? 1 : 0);
}

export function engineBlurb(failed: boolean, answered: boolean, count: number): string {
  if (failed) return "The checks didn't run.";
  if (!answered) return "Checking…";
  if (count === 0) return "Everything vostrel needs is here.";
  return count === 1 ? "1 thing needs attention." : `${count} things need attention.`;
}
