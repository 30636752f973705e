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
