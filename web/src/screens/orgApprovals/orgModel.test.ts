import { describe, expect, it } from "vitest";
import { APPROVAL_LIMIT_DEFAULTS, grantsBody, identityLine, memberChoice, startDraft, type OrgRecord } from "./orgModel";

describe("approval limits", () => {
  it("drops blank denied targets and sends the limits as numbers", () => {
    const draft = { ...APPROVAL_LIMIT_DEFAULTS, max_minutes: "90", max_uses: "5", deny: ["bash prefix rm ", "", "  ", "fetch glob https://x/*"] };
    expect(grantsBody(draft)).toEqual({ ...APPROVAL_LIMIT_DEFAULTS, max_minutes: 90, max_uses: 5, deny: ["bash prefix rm ", "fetch glob https://x/*"] });
  });

  it("starts a role without its own limits from the organization default, filled with the defaults", () => {
    const record = { policy: { version: 3, roles: { admin: { allow: true } }, permission_grants: { allow: true, kinds: ["read"] } } };
    expect(startDraft(record, "member")).toEqual({ ...APPROVAL_LIMIT_DEFAULTS, allow: true, kinds: ["read"] });
    expect(startDraft(record, "admin")).toEqual({ ...APPROVAL_LIMIT_DEFAULTS, allow: true });
    expect(startDraft({ policy: { version: 1 } }, "")).toEqual(APPROVAL_LIMIT_DEFAULTS);
    expect(startDraft({ policy: { version: 1, permission_grants: { deny: null, max_uses: null } as never } }, "")).toEqual(APPROVAL_LIMIT_DEFAULTS);
  });
});

describe("identity line", () => {
  const self = { sub: "u1", name: "Dev Example", email: "dev@x.io", role: "admin" };
  it.each<[string, OrgRecord, string]>([
    ["names where the record has them", { identity: { org_id: "o1", org_name: "Kelvaran", sub: "u1", role: "admin" }, members: [self] }, "Kelvaran · Dev Example · admin"],
    ["the email of a member without a name", { identity: { org_id: "o1", sub: "u1", role: "admin" }, members: [{ ...self, name: undefined }] }, "o1 · dev@x.io · admin"],
    ["the ids when nothing names them", { identity: { org_id: "o1", sub: "u1", role: "owner" }, members: [{ sub: "u2", name: "Other" }] }, "o1 · u1 · owner"],
    ["the policy role over the role", { identity: { org_id: "o1", org_name: "K", sub: "u1", role: "member", policy_role: "auditor" } }, "K · u1 · auditor"],
  ])("shows %s", (_, record, line) => {
    expect(identityLine(record)).toBe(line);
  });
});

describe("member choices", () => {
  it.each([
    [{ sub: "u1", name: "Ana Ruiz", email: "ana@x.io", role: "member" }, "Ana Ruiz", "ana@x.io · member"],
    [{ sub: "u1", email: "ana@x.io", role: "member", policy_role: "auditor" }, "ana@x.io", "auditor"],
    [{ sub: "u1" }, "u1", ""],
  ])("lists %j as %s (%s)", (member, label, detail) => {
    expect(memberChoice(member)).toEqual({ id: "u1", label, detail });
  });
});
