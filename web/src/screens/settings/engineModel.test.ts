import { describe, expect, it } from "vitest";
import { attentionCount, engineBlurb, groupChecks, signInCheckProvider } from "./engineModel";

describe("health checks", () => {
  it.each([
    ["Claude Code sign-in", "claude"],
    ["claude sign-in", "claude"],
    ["Google Antigravity sign-in", "antigravity"],
    ["agy sign-in", "antigravity"],
    ["GitHub sign-in", null],
    ["Codex", null],
  ])("%s belongs to provider %j", (name, provider) => {
    expect(signInCheckProvider(name)).toBe(provider);
  });

  it("leaves sign-in checks and the update out, folds the optional ones and counts the update whatever its level", () => {
    const { shown, optional, updateNotice } = groupChecks([
      { name: "tmux", level: "ok", detail: "3.3" },
      { name: "Codex sign-in", level: "fail", detail: "signed out" },
      { name: "gh", level: "warn", detail: "only needed for pull requests" },
      { name: "vostrel update", level: "ok", detail: "0.9 is out" },
      { name: "git", level: "fail", detail: "missing" },
    ]);
    expect(shown.map((c) => c.name)).toEqual(["tmux", "git"]);
    expect(optional.map((c) => c.name)).toEqual(["gh"]);
    expect(updateNotice).toBe("0.9 is out");
    expect(attentionCount(shown, updateNotice)).toBe(2);
    expect(attentionCount(shown, null)).toBe(1);
  });

  it.each([
    [true, true, 0, "The checks didn't run."],
    [false, false, 0, "Checking…"],
    [false, true, 0, "Everything vostrel needs is here."],
    [false, true, 1, "1 thing needs attention."],
    [false, true, 3, "3 things need attention."],
  ])("blurb failed=%s answered=%s count=%i", (failed, answered, count, text) => {
    expect(engineBlurb(failed, answered, count)).toBe(text);
  });
});
