import { afterEach, describe, expect, it, vi } from "vitest";
import { LAST_SESSION_KEY, readLastSession, sameRoute, saveLastSession, type Route } from "./routes";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("sameRoute", () => {
  const session = (root: string): Route => ({ screen: "session", root, repo: "/r", agent: root });
  it.each<[Route, Route, boolean]>([
    [session("a"), { ...session("a"), agent: "w" } as Route, true],
    [session("a"), session("b"), false],
    [{ screen: "settings", section: "x" }, { screen: "settings" }, true],
    [{ screen: "new" }, { screen: "inbox" }, false],
  ])("%j and %j", (a, b, same) => {
    expect(sameRoute(a, b)).toBe(same);
  });
});

describe("last session", () => {
  it.each([
    ['{"root":"s1","repo":"/r"}', { root: "s1", repo: "/r" }],
    ['{"root":"s1"}', null],
    ["not json", null],
    ["null", null],
  ])("stored %s reads %j", (stored, expected) => {
    localStorage.setItem(LAST_SESSION_KEY, stored);
    expect(readLastSession()).toEqual(expected);
  });

  it("ignores a storage that throws or is full", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => saveLastSession("s", "/r")).not.toThrow();
    expect(readLastSession()).toBeNull();
  });
});

describe("screen actions", () => {
  it("route as the shell's screens expect", async () => {
    const { screenActions } = await import("./AppShell");
    const seen: Route[] = [];
    const actions = screenActions({ screen: "session", root: "s", repo: "/r", agent: "s" }, (r) => seen.push(r));
    actions.selectAgent("w1", { kind: "review" });
    actions.selectAgent("w2");
    actions.agentsNavigate("providers");
    actions.agentsNavigate("anything");
    actions.openRule("rule-7");
    actions.openRule("rule-7");
    actions.openSession("t", "/q");
    expect(seen[0]).toEqual({ screen: "session", root: "s", repo: "/r", agent: "w1", sheet: { kind: "review" } });
    expect(seen[1]).toEqual({ screen: "session", root: "s", repo: "/r", agent: "w2" });
    expect(seen[2]).toMatchObject({ screen: "settings", section: "providers" });
    expect(seen[3]).toEqual({ screen: "knowledge" });
    expect(seen[4]).toMatchObject({ screen: "settings", section: "permissions", rule: "rule-7" });
    expect((seen[5] as { ask: number }).ask).toBeGreaterThan((seen[4] as { ask: number }).ask);
    expect(seen[6]).toEqual({ screen: "session", root: "t", repo: "/q", agent: "t" });
  });
});
