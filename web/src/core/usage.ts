export interface UsageWindow {
  name: string;
  short: string;
  minutes: number;
  used: number;
  resets_at: number | null;
}

export interface ProviderUsage {
  provider: string;
  known: boolean;
  limited: boolean;
  limited_until: number | null;
  updated_at: number | null;
  windows: UsageWindow[];
}

export interface NearLimit {
  provider: string;
  reason: string;
  used: number | null;
  resets_at: number | null;
}

export interface UsageAnswer {
  providers: ProviderUsage[];
  near: NearLimit[];
}

export type UsageLevel = "ok" | "warn" | "stop";
export type UsageState = "none" | "limit" | "soon" | UsageLevel;

const NAMES: Record<string, { short: string; long: string; noData?: string }> = {
  claude: { short: "Claude", long: "Claude Code" },
  codex: { short: "Codex", long: "Codex" },
  antigravity: {
    short: "Antigravity",
    long: "Antigravity",
    noData:
      "No limit reported. Antigravity says nothing about its allowance until it refuses work; vostrel then rests it for 5 hours and shows that here.",
  },
  native: {
    short: "Local model",
    long: "local model server",
    noData: "Not reported. A local model runs on your own machine, with no subscription allowance to count.",
  },
  opencode: {
    short: "OpenCode",
    long: "OpenCode",
    noData: "Not reported. OpenCode publishes no usage limits, and its free models have none to count.",
  },
};

function known(provider: string) {
  return Object.prototype.hasOwnProperty.call(NAMES, provider) ? NAMES[provider] : undefined;
}

export function providerShortName(provider: string): string {
  return known(provider)?.short ?? provider.charAt(0).toUpperCase() + provider.slice(1);
}

export function providerLongName(provider: string): string {
  return known(provider)?.long ?? providerShortName(provider);
}

export function noDataText(provider: string): string {
  return (
    known(provider)?.noData ??
    `Nothing reported yet. ${providerLongName(provider)} reports while a session of it runs.`
  );
}

export function usageLevel(percent: number): UsageLevel {
  if (percent >= 90) return "stop";
  if (percent >= 80) return "warn";
  return "ok";
}

export function isSoon(time: number | null | undefined, now: number): boolean {
  return time !== null && time !== undefined && time - now < 3600;
}

export function clockTime(time: number): string {
  const date = new Date(time * 1000);
  const hours = date.getHours();
  const minutes = String(date.getMinutes()).padStart(2, "0");
  return `${hours % 12 === 0 ? 12 : hours % 12}:${minutes}${hours < 12 ? "am" : "pm"}`;
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

export function whenText(time: number, now: number): string {
  if (isSoon(time, now)) return `in ${Math.max(1, Math.round((time - now) / 60))} min`;
  const date = new Date(time * 1000);
  if (date.toDateString() === new Date(now * 1000).toDateString()) return clockTime(time);
  return `${WEEKDAYS[date.getDay()]} ${clockTime(time)}`;
}

export function updatedText(updatedAt: number, now: number): string {
  const minutes = Math.round((now - updatedAt) / 60);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  return `${Math.round(minutes / 60)}h ago`;
}

export function isCap(window: UsageWindow): boolean {
  return window.name === window.short;
}

export function windowTitle(window: UsageWindow): string {
  return `${window.name} window`;
}

export function resetText(window: UsageWindow, now: number): string {
  if (window.resets_at === null || window.resets_at === undefined) return "Reset time unknown";
  const soon = isSoon(window.resets_at, now);
  return `Resets ${whenText(window.resets_at, now)}${soon ? ` (${clockTime(window.resets_at)})` : ""}`;
}

export function formatDollars(amount: number): string {
  return amount >= 100 ? `$${Math.round(amount)}` : `$${amount.toFixed(2)}`;
}

export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${Math.round(count / 1_000)}k`;
  return String(count);
}

export function usageState(entry: ProviderUsage, now: number): UsageState {
  if (!entry.known) return "none";
  if (entry.limited) return "limit";
  const rolling = (entry.windows ?? []).filter((w) => !isCap(w));
  if (rolling.length === 0) return "none";
  const highest = rolling.reduce((best, w) => (w.used > best.used ? w : best));
  const level = usageLevel(highest.used);
  if (level !== "ok") return level;
  return rolling.some((w) => isSoon(w.resets_at, now)) ? "soon" : "ok";
}

export function usageReading(
  near: NearLimit[] | null | undefined,
  now: number,
): { text: string; provider: string; more: number } | null {
  const first = near?.[0];
  if (!first || !near) return null;
  const name = providerShortName(first.provider);
  let text = first.reason === "limited" ? `${name} limit` : name;
  if (first.reason !== "limited" && first.used !== null && first.used !== undefined) text += ` ${Math.round(first.used)}%`;
  if (first.resets_at !== null && first.resets_at !== undefined) text += ` · ${whenText(first.resets_at, now)}`;
  return { text, provider: first.provider, more: near.length - 1 };
}
