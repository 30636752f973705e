export interface ApprovalLimits {
  allow: boolean;
  kinds: string[];
  overridable: string[];
  scopes: string[];
  lifetimes: string[];
  allow_persistent: boolean;
  max_minutes: number | string;
  max_uses: number | string;
  deny: string[];
}

export const APPROVAL_LIMIT_DEFAULTS: ApprovalLimits = {
  allow: false,
  kinds: [],
  overridable: [],
  scopes: ["branch"],
  lifetimes: ["session", "time"],
  allow_persistent: false,
  max_minutes: 60,
  max_uses: 20,
  deny: [],
};

export interface OrgMember {
  sub: string;
  name?: string;
  email?: string;
  role?: string;
  policy_role?: string;
}

export interface OrgRole {
  name: string;
  builtin?: boolean;
  holders?: unknown[];
  permissions?: string[];
}

export interface OrgRecord {
  identity?: { org_id?: string; org_name?: string; sub?: string; role?: string; policy_role?: string };
  members?: OrgMember[];
  roles?: OrgRole[];
  policy?: { version?: unknown; roles?: Record<string, Partial<ApprovalLimits>>; permission_grants?: Partial<ApprovalLimits> | null };
  can_edit_policy?: boolean;
  policy_readonly_reason?: string;
  inventory_error?: string;
}

export const effectiveRole = (who: { role?: string; policy_role?: string } | undefined) => who?.policy_role || who?.role || "";

/** A member by name, else email, else id. */
const memberName = (member: OrgMember) => member.name || member.email || member.sub;

/** A member as the Members chooser lists it: by name, else email, else id; the role beside (the id stays searchable). */
export function memberChoice(member: OrgMember): { id: string; label: string; detail: string } {
  const label = memberName(member);
  const detail = [member.name ? member.email : undefined, effectiveRole(member)].filter(Boolean).join(" · ");
  return { id: member.sub, label, detail };
}

/** Who the user is in the organization, by names where the record has them: organization, user, role. */
export function identityLine(record: OrgRecord): string {
  const identity = record.identity ?? {};
  const self = record.members?.find((m) => m.sub === identity.sub);
  const parts = [identity.org_name || identity.org_id, self ? memberName(self) : identity.sub, effectiveRole(identity)];
  return parts.filter(Boolean).join(" · ");
}

/** The saved limits of an approval role ("" is the organization default); null when it has none of its own. */
export function savedLimits(record: OrgRecord, role: string): Partial<ApprovalLimits> | null {
  const policy = record.policy;
  if (role === "") return policy?.permission_grants ?? null;
  const roles = policy?.roles ?? {};
  return Object.prototype.hasOwnProperty.call(roles, role) ? (roles[role] ?? null) : null;
}

export function startDraft(record: OrgRecord, role: string): ApprovalLimits {
  const base = savedLimits(record, role) ?? savedLimits(record, "") ?? {};
  // A field the account sent as null is as absent as a missing one.
  const present = Object.fromEntries(Object.entries(base).filter(([, value]) => value !== null && value !== undefined));
  return { ...APPROVAL_LIMIT_DEFAULTS, ...present };
}

/**
 * The limits as the account expects them: blank "Denied targets" lines dropped (they are kept while
 * typing so a new line can be started; other lines go as typed, since a prefix may end in a blank) and the two limits as numbers, whatever the fields held.
 */
export function grantsBody(draft: ApprovalLimits): ApprovalLimits {
  return {
    ...draft,
    max_minutes: Number(draft.max_minutes),
    max_uses: Number(draft.max_uses),
    deny: draft.deny.filter((line) => line.trim() !== ""),
  };
}
