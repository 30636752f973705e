import { describe, expect, it } from "vitest";
import {
  durationText,
  findConflicts,
  globMatch,
  limitsText,
  parseBaselineAsk,
  patternCovers,
  resumedBy,
  rulesOverlap,
  savedScopeChoices,
  scopeCandidates,
  scopeWithinLimits,
  skippedText,
  specificTarget,
  splitMinutes,
  type AskGroup,
  type PermissionRule,
  type SavedAction,
} from "./permissions";

describe("globMatch", () => {
  it.each([
    ["*.md", "docs/x.md", true],
    ["src/**", "src/a/b.ts", true],
    ["*", "", true],
    ["a*b*c", "axxbyyc", true],
    ["a*b*c", "axxbyy", false],
    ["?", "ab", false],
    ["a?c", "abc", true],
    ["file.ts", "fileXts", false],
    ["a+b(c)|$^", "a+b(c)|$^", true],
    ["[abc]x", "bx", true],
    ["[a-c]x", "dx", false],
    ["[!a]x", "!x", true],
    ["[!a]x", "bx", false],
    ["[^a]x", "^x", true],
    ["a[", "a[", false],
    ["a[", "a", false],
    ["[", "", false],
    ["a]", "a]", true],
    ["é*", "été", true],
  ])("%s against %s is %s", (glob, text, expected) => {
    expect(globMatch(glob, text)).toBe(expected);
  });

  it("stays fast on patterns that make backtracking regexes explode", () => {
    expect(globMatch("*a*a*a*a*a*a*a*a*a*b", "a".repeat(5000))).toBe(false);
  });
});

describe("patternCovers", () => {
  it.each([
    ["bash", "git push *", "git push origin main", true],
    ["bash", "git push *", "git pull", false],
    ["bash", "npm *", "npm", true],
    ["bash", "npm *", "npm   test", true],
    ["bash", "npm *", "npmx", false],
    ["read", "**", "anything/at/all", true],
    ["read", "src/**", "src/a/b.ts", true],
    ["read", "*.md", "docs/x.md", true],
    ["read", "src/[", "src/[", true],
    ["push", "* → main @ origin", "a → main @ origin", true],
    ["push", "* → main @ origin", "a → main @ origin, b → dev @ origin", false],
    ["push", "* → * @ origin", "a → main @ origin, b → dev @ origin", true],
  ])("%s %s covers %s: %s", (kind, pattern, target, expected) => {
    expect(patternCovers(kind, pattern, target)).toBe(expected);
  });
});

describe("rulesOverlap", () => {
  const rule = (match_type: string, match: string, kind = "read") => ({ kind, match, match_type });
  it.each([
    [rule("prefix", "src/"), rule("glob", "src/*.ts"), "unknown"],
    [rule("prefix", "src/"), rule("prefix", "docs/"), "apart"],
    [rule("glob", "src/*"), rule("glob", "src/a*"), "overlap"],
    [rule("prefix", "src/"), rule("glob", "src/a*"), "overlap"],
    [rule("exact", "a"), rule("exact", "a"), "overlap"],
    [rule("exact", "a"), rule("exact", "b"), "apart"],
    [rule("exact", "src/a.ts"), rule("prefix", "src/"), "overlap"],
    [rule("glob", "*.ts"), rule("exact", "x.md"), "apart"],
    [rule("glob", "**"), rule("exact", "x.md"), "overlap"],
    [rule("glob", "a["), rule("exact", "a["), "apart"],
    [rule("push", "x → y"), rule("push", "x → y"), "overlap"],
    [rule("push", "x → y"), rule("push", "x → z"), "unknown"],
    [rule("git-protected", "main"), rule("glob", "*"), "apart"],
    [rule("exact", "a"), rule("exact", "a", "write"), "apart"],
  ])("%o and %o: %s", (a, b, expected) => {
    expect(rulesOverlap(a, b)).toBe(expected);
    expect(rulesOverlap(b, a)).toBe(expected);
  });

  it("reports conflicts with other live rules of another decision", () => {
    const base = { kind: "read", match_type: "prefix" } as const;
    const rules: PermissionRule[] = [
      { ...base, id: "me", match: "src/", decision: "allow" },
      { ...base, id: "same", match: "src/", decision: "allow" },
      { ...base, id: "certain", match: "src/a", decision: "deny" },
      { ...base, id: "old", match: "src/", decision: "deny", expired: true },
      { id: "maybe", kind: "read", match_type: "glob", match: "src/*.ts", decision: "ask" },
      { ...base, id: "far", match: "docs/", decision: "deny" },
    ];
    expect(findConflicts(rules[0]!, rules).map((c) => [c.rule.id, c.certain])).toEqual([
      ["certain", true],
      ["maybe", false],
    ]);
  });
});

describe("scopes", () => {
  const labels = (kind: string, target: string) => scopeCandidates(kind, target).map((c) => [c.value, c.pattern, c.label]);

  it.each([
    ["read", "README.md", [["exact", "README.md", "This file only · README.md"], ["general", "README.md", "This file only · README.md"], ["repository", "**", "Any file in the repository"]]],
    ["edit", "src/a/b.ts", [["exact", "src/a/b.ts", "This file only · src/a/b.ts"], ["general", "src/**", "Everything under src/**"], ["repository", "**", "Any file in the repository"]]],
    ["write", "s*c/a.ts", [["exact", "s*c/a.ts", "This file only · s*c/a.ts"], ["general", "s*c/a.ts", "This file only · s*c/a.ts"], ["repository", "**", "Any file in the repository"]]],
    ["bash", "git  push origin", [["exact", "git  push origin", "This command only · git  push origin"], ["general", "git push *", "Commands starting with git push"], ["repository", "*", "Any command in the repository"]]],
    ["mcp", "mcp__github__issue", [["general", "mcp__github__issue", "This tool · mcp__github__issue"], ["server", "mcp__github__*", "Every github tool"], ["all", "mcp__*", "Every MCP tool"]]],
    ["mcp", "search", [["general", "search", "This tool · search"], ["all", "mcp__*", "Every MCP tool"]]],
    ["fetch", "https://x.io/a/b", [["exact", "https://x.io/a/b", "This URL only · https://x.io/a/b"], ["general", "https://x.io/*", "Everything on https://x.io"], ["all", "*", "Any URL"]]],
    ["other", "thing", [["exact", "thing", "This only · thing"], ["all", "*", "Every other request"]]],
  ])("%s candidates for %s", (kind, target, expected) => {
    expect(labels(kind, target)).toEqual(expected);
  });

  it("reads a missing remote and destination as stars in a push target", () => {
    const [exact, general] = scopeCandidates("push", "feat → main");
    expect(exact).toMatchObject({ label: "This push only · feat into main on *", level: "branch" });
    expect(general).toMatchObject({ pattern: "* → main @ *", level: "destination" });
    expect(scopeCandidates("push", "feat")[0]!.label).toBe("This push only · feat into * on *");
  });

  it.each([
    [{ pattern: "x", level: "remote" }, { max_scope: "repository" }, true],
    [{ pattern: "x", level: "repository" }, { max_scope: "repository" }, true],
    [{ pattern: "x", level: "all" }, { max_scope: "repository" }, false],
    [{ pattern: "x", level: "remote" }, { max_scope: "destination" }, false],
    [{ pattern: "x", level: "remote" }, { max_scope: "src/" }, true],
    [{ pattern: "src/a/**", level: null }, { max_scope: "src/**" }, true],
    [{ pattern: "src/**", level: null }, { max_scope: "src/**" }, true],
    [{ pattern: "docs/**", level: null }, { max_scope: "src/**" }, false],
    [{ pattern: "**", level: null }, { max_scope: "**" }, true],
    [{ pattern: "**", level: null }, null, true],
  ])("scope %o within %o: %s", (scope, limits, expected) => {
    expect(scopeWithinLimits(scope, limits)).toBe(expected);
  });

  it("saved choices drop the duplicate exact file and keep a current scope first when it is no candidate", () => {
    const saved = { id: "s", kind: "read", pattern: "README.md", decision: "allow", scope: "general" } as SavedAction;
    expect(savedScopeChoices(saved).map((c) => c.value)).toEqual(["general", "repository"]);
    const odd = { ...saved, pattern: "docs/*.md", scope: "custom" };
    expect(savedScopeChoices(odd).map((c) => [c.value, c.label])).toEqual([
      ["custom", "Current · docs/*.md"],
      ["general", "Everything under docs/**"],
      ["repository", "Any file in the repository"],
    ]);
  });

  it.each([
    ["read", "src/**", "  ", "Enter a target."],
    ["fetch", "https://x.io/*", "x.io/a", "Enter a URL starting with http:// or https://."],
    ["read", "src/*", "docs/a", "Enter a target inside src/*."],
    ["read", "src/*", "src/a/**", { value: "exact", pattern: "src/a/**", label: "Specific target · src/a/**", level: null }],
  ])("specific target of %s %s typed %s", (kind, pattern, typed, expected) => {
    expect(specificTarget({ kind, pattern }, typed)).toEqual(expected);
  });

  it("counts the items of sibling groups the chosen scope resumes", () => {
    const item = (exact: string, agent_id = "a1") => ({ agent_id, request_id: exact, exact, waiting_since: 0 });
    const group = (key: string, repo: string, exacts: string[]): AskGroup => ({
      key, title: "", kind: "bash", repo, scopes: [], general: { value: "general", pattern: "", label: "", level: null },
      modes: [], items: exacts.map((e) => item(e)),
    });
    const groups = [group("g1", "/r", ["npm test", "npm run x"]), group("g2", "/r", ["npm ci"]), group("g3", "/other", ["npm ci"])];
    expect(resumedBy(groups, groups[0]!, { pattern: "npm *" }).map((i) => i.exact)).toEqual(["npm test", "npm run x", "npm ci"]);
    expect(resumedBy(groups, groups[0]!, { pattern: "npm test" })).toHaveLength(1);
  });
});

describe("texts", () => {
  it.each([
    [60, "1 hour"],
    [1440, "1 day"],
    [2880, "2 days"],
    [90, "90 minutes"],
    [1, "1 minute"],
  ])("durationText(%i) is %s", (minutes, text) => {
    expect(durationText(minutes)).toBe(text);
  });

  it("splits minutes into the largest whole unit", () => {
    expect(splitMinutes(120)).toEqual({ value: 2, unit: "hours" });
    expect(splitMinutes(45)).toEqual({ value: 45, unit: "minutes" });
  });

  it.each([
    [null, "Approvals last until revoked"],
    [{ life: "once" }, "Approvals are never saved"],
    [{ life: "session", max_scope: "**" }, "Approvals last for the session"],
    [{ life: "time", minutes: 90, max_scope: "remote" }, "Approvals last up to 90 minutes · All branches on this remote"],
    [{ life: "forever", max_scope: "src/**" }, "Approvals last until revoked · within src/**"],
  ])("limitsText of %o", (limits, text) => {
    expect(limitsText(limits)).toBe(text);
  });

  it("lists skipped requests with their reasons", () => {
    expect(skippedText([])).toBe("");
    expect(skippedText([{ exact: "a", why: "gone" }, { exact: "b" }])).toBe(" 2 requests left waiting: a (gone), b.");
  });

  it.each([
    ["the shell/dev-tools baseline is ask", { group: "shell", item: "dev-tools", label: "Shell › Dev tools" }],
    ["because the git/new-thing baseline is ask here", { group: "git", item: "new-thing", label: "Git › new-thing" }],
    ["the cloud/read baseline is ask", null],
    ["no baseline", null],
  ])("parseBaselineAsk(%s)", (reason, expected) => {
    expect(parseBaselineAsk(reason)).toEqual(expected);
  });
});
