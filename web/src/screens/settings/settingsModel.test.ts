import { describe, expect, it } from "vitest";
import { FIELD_BY_KEY, changedKeys, configPatch, configValues, displayValue, invalidNumbers, numberFromInput, otherKeys, rebaseDraft } from "./settingsModel";

describe("configuration drafts", () => {
  it("fills absent and null keys with their fallbacks, so a null sidebar is no change from Left of the chat", () => {
    const base = configValues({ sidebar: null, max_agents: 3 });
    expect(base.sidebar).toBe("left");
    expect(base.max_agents).toBe(3);
    expect(changedKeys(base, configValues({}))).toEqual(["max_agents"]);
  });

  it("patches only what differs, with the draft's values", () => {
    const base = configValues({ max_agents: 5, overlap: "block" });
    const draft = { ...base, max_agents: 2, overlap: null };
    expect(configPatch(base, draft)).toEqual({ max_agents: 2, overlap: null });
  });

  it("lays the user's own edits over a fresh base and takes everything else from it", () => {
    const oldBase = configValues({ max_agents: 5, autopilot: true });
    const draft = { ...oldBase, max_agents: 9 };
    const fresh = configValues({ max_agents: 5, autopilot: false, stale_after: 12 });
    const next = rebaseDraft(oldBase, draft, fresh);
    expect(next.max_agents).toBe(9);
    expect(next.autopilot).toBe(false);
    expect(next.stale_after).toBe(12);
    expect(changedKeys(fresh, next)).toEqual(["max_agents"]);
  });

  it("an edit that a reload makes true is no longer a change", () => {
    const oldBase = configValues({ max_agents: 5 });
    const fresh = configValues({ max_agents: 9 });
    expect(changedKeys(fresh, rebaseDraft(oldBase, { ...oldBase, max_agents: 9 }, fresh))).toEqual([]);
  });

  it.each([
    ["", ""],
    ["  ", ""],
    ["7", 7],
    ["0", 0],
    ["1e", "1e"],
  ])("number input %j holds %j", (text, value) => {
    expect(numberFromInput(text)).toBe(value);
  });

  it("names number fields that hold no number", () => {
    expect(invalidNumbers({ ...configValues({}), max_agents: "", stale_after: 4 })).toEqual(["max_agents"]);
    expect(invalidNumbers(configValues({}))).toEqual([]);
  });

  it.each([
    ["autopilot", true, "On"],
    ["overlap", "queue", "Queue it until the other merges"],
    ["overlap", "later", "later"],
    ["overlap", null, "Default"],
    ["stale_after", 30, "30 minutes"],
    ["max_agents", 3, "3"],
  ])("shows %s = %j as %j", (key, value, text) => {
    expect(displayValue(FIELD_BY_KEY[key], value)).toBe(text);
  });

  it("lists keys outside the edited ones, internal ones left out of the user's", () => {
    expect(otherKeys({ max_agents: 1, _seen: 1, theme: "dark", depth: { a: 1 } }, true)).toEqual([
      ["theme", "dark"],
      ["depth", '{"a":1}'],
    ]);
    expect(otherKeys({ _seen: 1 }, false)).toEqual([["_seen", "1"]]);
  });
});
