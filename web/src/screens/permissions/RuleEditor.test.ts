import { describe, expect, it } from "vitest";
import { changeAction, checkRule, editorStart, ruleBody } from "./RuleEditor";

describe("rule editor state", () => {
  it("leaving push empties a push level and resets the match", () => {
    const push = editorStart({ id: "p", kind: "bash", match: "* → @default", match_type: "push", decision: "ask" });
    expect([push.action, push.maxScope]).toEqual(["push", "destination"]);
    const read = changeAction(push, "read");
    expect([read.matchType, read.target, read.maxScope]).toEqual(["exact", "", ""]);
    expect(changeAction({ ...read, maxScope: "src/**" }, "push").maxScope).toBe("src/**");
  });

  it.each([
    [{ timed: true, duration: { amount: 2, unit: "days" } }, { minutes: 2880 }],
    [{ timed: false }, { expires: null }],
  ])("an allow rule %j sends %j and no limits", (patch, extra) => {
    const state = { ...editorStart(null), target: " npm test ", decision: "allow", ...patch };
    expect(ruleBody(state)).toEqual({ kind: "bash", match: "npm test", match_type: "exact", decision: "allow", label: "", limits: null, ...extra });
  });

  it("an ask rule sends its limits; a push is stored as bash", () => {
    const state = { ...changeAction(editorStart(null), "push"), target: "* → main", life: "time", approval: { amount: 3, unit: "hours" } };
    expect(ruleBody(state)).toEqual({
      kind: "bash",
      match: "* → main",
      match_type: "push",
      decision: "ask",
      label: "",
      limits: { life: "time", minutes: 180, max_scope: "destination" },
    });
  });

  it.each([
    [{ target: "  " }, "Choose a target: the files, command, URL or tool this rule covers."],
    [{ action: "push", matchType: "push", target: "main" }, "A push rule's target is “source → destination”, for example * → @default."],
    [{ target: "x", life: "time", approval: { amount: 0, unit: "minutes" } }, "Choose a positive duration."],
    [{ target: "x", decision: "allow", timed: true, duration: { amount: Number.NaN, unit: "hours" } }, "Choose a positive duration."],
    [{ target: "x" }, null],
  ])("checks %j", (patch, problem) => {
    expect(checkRule({ ...editorStart(null), ...patch })).toBe(problem);
  });
});
