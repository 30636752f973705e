import { describe, expect, it } from "vitest";
import { savedScopeChoices, type SavedAction } from "../../core/permissions";
import { savedUpdateBody } from "./SavedActions";

const READ: SavedAction = { id: "s1", kind: "read", pattern: "src/**", decision: "allow", scope: "general", life: "forever" };
const form = { typed: "", decision: "allow", life: "forever", duration: { amount: 30, unit: "minutes" } };

describe("saved action update body", () => {
  it("widens to the whole repository with the request's root as the repo", () => {
    const saved = { ...READ, request: { repo_root: "/r" } };
    expect(savedUpdateBody(saved, savedScopeChoices(saved), { ...form, scope: "repository" })).toEqual({
      pattern: "**",
      scope: "repository",
      level: null,
      decision: "allow",
      life: "forever",
      minutes: null,
      note: "Any file in the repository",
      repo: "/r",
    });
  });

  it.each([
    ["sends repo null when widened to all from a repository", { ...READ, kind: "mcp", pattern: "mcp__github__create_issue", scope: "general", repo: "/r" }, null],
    ["sends no repo when it had none", { ...READ, kind: "mcp", pattern: "mcp__github__create_issue", scope: "general", request: { repo_root: "/r" } }, undefined],
  ])("%s", (_, saved, repo) => {
    const body = savedUpdateBody(saved, savedScopeChoices(saved), { ...form, scope: "all" }) as Record<string, unknown>;
    expect(body.scope).toBe("all");
    if (repo === undefined) expect(body).not.toHaveProperty("repo");
    else expect(body.repo).toBe(repo);
  });

  it.each([
    [{ scope: "specific", typed: "lib/x.ts" }, "Enter a target inside src/**."],
    [{ scope: "nope" }, "Choose a scope."],
    [{ scope: "general", life: "time", duration: { amount: 0, unit: "hours" } }, "Choose a positive duration."],
  ])("refuses %j", (patch, problem) => {
    expect(savedUpdateBody(READ, savedScopeChoices(READ), { ...form, ...patch })).toBe(problem);
  });
});
