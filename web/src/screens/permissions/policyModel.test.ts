import { describe, expect, it } from "vitest";
import { findConflicts, type PermissionRule } from "../../core/permissions";
import { fakeDaemon } from "../../testing/fakeDaemon";
import { askRateText, autoResolve, autoResolvePlan, capabilityOf, replaceConflicting, restoreRule, ruleCreateBody, savedCreateBody } from "./policyModel";

const NOW = 1_800_000_000;
const rule = (fields: Partial<PermissionRule>): PermissionRule => ({ id: "r", kind: "bash", match: "x", match_type: "exact", decision: "ask", ...fields });

describe("undo bodies", () => {
  it("recreates a rule exactly, without an expiry that has passed", () => {
    const limits = { life: "time", minutes: 30, max_scope: "src/**" };
    const base = rule({ id: "old", label: "tests", limits, source: "user", describe: "npm test", created: 5, exclusions: [] });
    expect(ruleCreateBody({ ...base, expires: NOW + 60 }, NOW)).toEqual({
      kind: "bash",
      match: "x",
      match_type: "exact",
      decision: "ask",
      label: "tests",
      limits,
      expires: NOW + 60,
    });
    expect(ruleCreateBody({ ...base, expires: NOW - 1 }, NOW)).not.toHaveProperty("expires");
    expect(ruleCreateBody(rule({}), NOW)).toEqual({ kind: "bash", match: "x", match_type: "exact", decision: "ask" });
  });

  it("re-adds the exceptions, in order, to the new rule's id", async () => {
    const daemon = fakeDaemon({
      "POST /v1/permissions/rules": { body: { id: "new1" } },
      "POST /v1/permissions/rules/new1/exceptions": { body: {} },
    });
    const exclusions = [
      { kind: "bash", match: "git push*", match_type: "glob", describe: "git push…" },
      { kind: "bash", match: "git reset", match_type: "prefix" },
    ];
    await restoreRule(daemon.client, rule({ id: "old", match: "git ", match_type: "prefix", decision: "allow", exclusions }), NOW);
    expect(daemon.calls).toEqual([
      { key: "POST /v1/permissions/rules", body: { kind: "bash", match: "git ", match_type: "prefix", decision: "allow" } },
      { key: "POST /v1/permissions/rules/new1/exceptions", body: { kind: "bash", match: "git push*", match_type: "glob" } },
      { key: "POST /v1/permissions/rules/new1/exceptions", body: { kind: "bash", match: "git reset", match_type: "prefix" } },
    ]);
  });

  it("recreates a saved action with absent fields filled", () => {
    expect(savedCreateBody({ id: "s", kind: "read", pattern: "src/**", decision: "allow", scope: "general", note: "n" })).toEqual({
      kind: "read",
      pattern: "src/**",
      decision: "allow",
      scope: "general",
      level: null,
      request: undefined,
      life: "forever",
      minutes: undefined,
      session: null,
      repo: null,
      note: "n",
    });
  });
});

describe("auto-resolve", () => {
  const denyPush = rule({ id: "d", match: "git push*", match_type: "glob", decision: "deny" });

  it("carves the stricter existing rule's requests out of the new laxer rule", async () => {
    const edited = rule({ id: "", match: "git ", match_type: "prefix", decision: "allow" });
    const conflicts = findConflicts(edited, [denyPush]);
    const plan = autoResolvePlan(edited, conflicts);
    expect(plan).toEqual([{ onto: "saved", exception: { kind: "bash", match: "git push*", match_type: "glob" } }]);
    const daemon = fakeDaemon({ "POST /v1/permissions/rules": { body: { id: "n9" } }, "POST /v1/permissions/rules/n9/exceptions": { body: {} } });
    await autoResolve(daemon.client, null, { kind: "bash" }, plan!);
    expect(daemon.calls.map((c) => c.key)).toEqual(["POST /v1/permissions/rules", "POST /v1/permissions/rules/n9/exceptions"]);
    expect(daemon.calls[1].body).toEqual({ kind: "bash", match: "git push*", match_type: "glob" });
  });

  it("carves the stricter new rule's requests out of the existing laxer rule", () => {
    const allowGit = rule({ id: "a", match: "git ", match_type: "prefix", decision: "allow" });
    const edited = rule({ id: "", match: "git push*", match_type: "glob", decision: "deny" });
    expect(autoResolvePlan(edited, findConflicts(edited, [allowGit]))).toEqual([
      { onto: "existing", ruleId: "a", exception: { kind: "bash", match: "git push*", match_type: "glob" } },
    ]);
  });

  it.each([
    ["an uncertain overlap", rule({ id: "e", match: "git p*sh", match_type: "glob", decision: "deny" }), rule({ match: "git *x", match_type: "glob", decision: "allow" })],
    ["a built-in matcher as the carved rule", rule({ id: "e", match: "git-push", match_type: "git-push", decision: "deny" }), rule({ match: "git-push", match_type: "git-push", decision: "allow" })],
  ])("is refused for %s", (_, existing, edited) => {
    expect(autoResolvePlan(edited, findConflicts(edited, [existing]))).toBeNull();
  });
});

describe("use my new rule", () => {
  it("saves first and deletes the conflicting rules after", async () => {
    const daemon = fakeDaemon({
      "PUT /v1/permissions/rules/me": { body: {} },
      "DELETE /v1/permissions/rules/c1": { body: {} },
      "DELETE /v1/permissions/rules/c2": { body: {} },
    });
    const conflicts = [{ rule: rule({ id: "c1" }), certain: true }, { rule: rule({ id: "c2" }), certain: false }];
    await replaceConflicting(daemon.client, "me", { kind: "bash" }, conflicts);
    expect(daemon.requests).toEqual(["PUT /v1/permissions/rules/me", "DELETE /v1/permissions/rules/c1", "DELETE /v1/permissions/rules/c2"]);
  });

  it("deletes nothing when the save is refused", async () => {
    const daemon = fakeDaemon({ "POST /v1/permissions/rules": { status: 400, body: { error: { code: "invalid", message: "bad glob" } } } });
    await expect(replaceConflicting(daemon.client, null, {}, [{ rule: rule({ id: "c1" }), certain: true }])).rejects.toThrow("bad glob");
    expect(daemon.requests).toEqual(["POST /v1/permissions/rules"]);
  });
});

describe("texts", () => {
  it.each([
    [null, "The ask rate is not available right now."],
    [{ days: 7, decisions: 0, asks: 0 }, "No requests in the last 7 days."],
    [{ days: 7, decisions: 5, asks: 0 }, "No asks in the last 7 days. Your agents ran uninterrupted."],
    [{ days: 7, decisions: 40, asks: 10, ask_rate: 0.25, causes: [{ reason: "npm install" }] }, "10 asks in the last 7 days (25% of 40 requests); most from npm install."],
    [{ days: 1, decisions: 3, asks: 1, ask_rate: 1 / 3 }, "1 ask in the last 1 days (33% of 3 requests)."],
  ])("ask rate of %j", (report, text) => {
    expect(askRateText(report)).toBe(text);
  });

  it.each([
    [{ kind: "bash", match: "git status", match_type: "exact" }, "git"],
    [{ kind: "bash", match: "gitk", match_type: "exact" }, "shell"],
    [{ kind: "bash", match: "* → @default", match_type: "push" }, "git"],
    [{ kind: "write", match: "src/**", match_type: "glob" }, "files"],
    [{ kind: "fetch", match: "https://x/*", match_type: "glob" }, "network"],
    [{ kind: "task", match: "*", match_type: "glob" }, "other"],
  ])("capability of %j", (shape, capability) => {
    expect(capabilityOf(shape)).toBe(capability);
  });
});
