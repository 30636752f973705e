import { describe, expect, it } from "vitest";
import {
  formatDollars,
  formatTokens,
  noDataText,
  providerShortName,
  resetText,
  updatedText,
  usageLevel,
  usageReading,
  usageState,
  whenText,
  type ProviderUsage,
} from "./usage";

// Local times, so the texts do not depend on the machine's time zone.
const at = (day: number, hours: number, minutes: number) => new Date(2026, 2, day, hours, minutes).getTime() / 1000;
const now = at(3, 13, 35); // Tuesday 3 March 2026, 1:35pm

describe("levels and states", () => {
  it.each([
    [79.6, "ok"],
    [80, "warn"],
    [89.99, "warn"],
    [90, "stop"],
  ])("usageLevel(%s) = %s", (used, level) => {
    expect(usageLevel(used)).toBe(level);
  });

  const entry = (fields: Partial<ProviderUsage>): ProviderUsage => ({
    provider: "claude",
    known: true,
    limited: false,
    limited_until: null,
    updated_at: null,
    windows: [],
    ...fields,
  });
  const rolling = (used: number, resets_at: number | null = null) => ({ name: "5-hour", short: "5h", minutes: 300, used, resets_at });
  const cap = { name: "weekly", short: "weekly", minutes: 10080, used: 99, resets_at: null };
  it.each<[string, Partial<ProviderUsage>, string]>([
    ["unknown", { known: false, limited: true }, "none"],
    ["limited", { limited: true }, "limit"],
    ["only caps", { windows: [cap] }, "none"],
    ["highest window warns", { windows: [rolling(10), rolling(85), cap] }, "warn"],
    ["stop", { windows: [rolling(95)] }, "stop"],
    ["ok but resetting soon", { windows: [rolling(10), rolling(20, now + 600)] }, "soon"],
    ["ok", { windows: [rolling(10, now + 7200)] }, "ok"],
  ])("%s", (_name, fields, state) => {
    expect(usageState(entry(fields), now)).toBe(state);
  });
});

describe("times", () => {
  it.each([
    [now + 30, "in 1 min"],
    [now - 300, "in 1 min"],
    [now + 20 * 60, "in 20 min"],
    [at(3, 15, 5), "3:05pm"],
    [at(3, 0, 5) + 86400 * 7, "Tue 12:05am"],
    [at(4, 9, 5), "Wed 9:05am"],
    [at(3, 23, 59), "11:59pm"],
  ])("whenText(%s)", (time, text) => {
    expect(whenText(time, now)).toBe(text);
  });

  it("adds the clock time to a soon reset", () => {
    expect(resetText({ name: "5-hour", short: "5h", minutes: 300, used: 1, resets_at: at(3, 14, 0) }, now)).toBe("Resets in 25 min (2:00pm)");
    expect(resetText({ name: "5-hour", short: "5h", minutes: 300, used: 1, resets_at: null }, now)).toBe("Reset time unknown");
  });

  it.each([
    [now - 20, "just now"],
    [now - 600, "10 min ago"],
    [now - 3 * 3600, "3h ago"],
  ])("updatedText(%s)", (time, text) => {
    expect(updatedText(time, now)).toBe(text);
  });
});

describe("formats and names", () => {
  it.each([
    [123.4, "$123"],
    [100, "$100"],
    [0.5, "$0.50"],
  ])("formatDollars(%s)", (amount, text) => {
    expect(formatDollars(amount)).toBe(text);
  });

  it.each([
    [1_250_000, "1.3M"],
    [12_400, "12k"],
    [999, "999"],
  ])("formatTokens(%s)", (count, text) => {
    expect(formatTokens(count)).toBe(text);
  });

  it("names providers and their no-data texts", () => {
    expect(providerShortName("mistral")).toBe("Mistral");
    expect(noDataText("codex")).toBe("Nothing reported yet. Codex reports while a session of it runs.");
    expect(noDataText("native")).toMatch(/^Not reported\. A local model/);
  });
});

describe("usageReading", () => {
  it("reads the first near entry", () => {
    const near = [
      { provider: "claude", reason: "limited", used: 100, resets_at: now + 20 * 60 },
      { provider: "codex", reason: "near", used: 85, resets_at: null },
      { provider: "opencode", reason: "near", used: 81, resets_at: null },
    ];
    expect(usageReading(near, now)).toEqual({ text: "Claude limit · in 20 min", provider: "claude", more: 2 });
    expect(usageReading(near.slice(1), now)).toEqual({ text: "Codex 85%", provider: "codex", more: 1 });
    expect(usageReading([{ provider: "codex", reason: "near", used: null, resets_at: null }], now)?.text).toBe("Codex");
    expect(usageReading([], now)).toBeNull();
  });
});
