import { describe, expect, it } from "vitest";
import { APPROVAL_LIMIT_DEFAULTS, grantsBody, startDraft } from "./orgModel";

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
