import type { DaemonClient } from "../../core/daemonClient";
import { strictness, type Conflict, type PermissionRule, type SavedAction } from "../../core/permissions";
import { countText } from "../../core/counts";

type Body = Record<string, unknown>;
type RuleShape = Pick<PermissionRule, "kind" | "match" | "match_type">;

export const CAPABILITY_GROUPS = [
  {
    id: "files",
    name: "Files",
    items: [
      { id: "read", label: "Read files", description: "Files in the worktree and elsewhere" },
      { id: "write-worktree", label: "Write and edit in the worktree", description: "Inside this checkout" },
      { id: "write-outside", label: "Write and edit outside the worktree", description: "Anywhere else on disk" },
    ],
  },
  {
    id: "shell",
    name: "Shell",
    items: [
      { id: "readonly", label: "Read-only commands", description: "grep, ls, cat, head" },
      { id: "dev-tools", label: "Tests & build tools", description: "npm, pytest, make, cargo" },
      { id: "install", label: "Package installs", description: "npm install, pip install, uv add" },
      { id: "destructive", label: "Destructive commands", description: "rm, kill, dd" },
      { id: "other", label: "Other commands", description: "Anything not listed above" },
    ],
  },
  {
    id: "git",
    name: "Git & push",
    items: [
      { id: "readonly", label: "Read-only git", description: "status, diff, log, show" },
      { id: "commit", label: "Commit and branch locally", description: "commit, branch, switch, merge" },
      { id: "push-feature", label: "Push to feature branches", description: "Any branch that is not the default or a release" },
      { id: "push-protected", label: "Push to the default or a release branch", description: "A release push starts a signed build" },
      { id: "other", label: "Other git commands", description: "reset, clean, rebase, force flags" },
    ],
  },
  {
    id: "network",
    name: "Network",
    items: [
      { id: "fetch", label: "Fetch URLs", description: "Web pages and APIs" },
      { id: "search", label: "Web search", description: "Search the web" },
    ],
  },
  {
    id: "mcp",
    name: "MCP",
    items: [
      { id: "tool", label: "MCP tool calls", description: "Tools from connected MCP servers" },
      { id: "other", label: "Other MCP requests", description: "Resources and prompts" },
    ],
  },
] as const;

export type Level = "allow" | "ask" | "deny" | "inherit";
export const LEVEL_LABELS: Record<Level, string> = { allow: "Allow", ask: "Ask", deny: "Deny", inherit: "Inherit" };
export const BASELINE_TEXTS: Record<string, string> = { allow: "Allowed by default", ask: "Asks by default", deny: "Denied by default" };
export const POLICY_VIEWS = { groups: "Permissions", advanced: "Advanced: all rules", saved: "Saved actions", activity: "Activity" } as const;
export type PolicyView = keyof typeof POLICY_VIEWS;

/** The body that recreates a removed rule; an expiry that has passed is left out so the rule comes back live. */
export function ruleCreateBody(rule: PermissionRule, now = Date.now() / 1000): Body {
  const body: Body = { kind: rule.kind, match: rule.match, match_type: rule.match_type, decision: rule.decision };
  if (rule.label) body.label = rule.label;
  if (rule.limits) body.limits = rule.limits;
  if (typeof rule.expires === "number" && rule.expires > now) body.expires = rule.expires;
  return body;
}

/** Recreates a removed rule, then its exceptions on the new rule's id, in their order. */
export async function restoreRule(client: DaemonClient, rule: PermissionRule, now = Date.now() / 1000): Promise<void> {
  const created = await client.createPermissionRule(ruleCreateBody(rule, now) as never);
  for (const exclusion of rule.exclusions ?? []) {
    await client.addPermissionException(created.id, { kind: exclusion.kind, match: exclusion.match, match_type: exclusion.match_type });
  }
}

export function savedCreateBody(saved: SavedAction): Body {
  return {
    kind: saved.kind,
    pattern: saved.pattern,
    decision: saved.decision,
    scope: saved.scope,
    level: saved.level ?? null,
    request: saved.request,
    life: saved.life ?? "forever",
    minutes: saved.minutes,
    session: saved.session ?? null,
    repo: saved.repo ?? null,
    note: saved.note,
  };
}

const PATTERN_TYPES = new Set(["exact", "prefix", "glob"]);
const exceptionOf = (rule: RuleShape) => ({ kind: rule.kind, match: rule.match, match_type: rule.match_type });

export interface CarveOut {
  /** "existing": the conflicting rule gets the exception; "saved": the rule just saved does. */
  onto: "existing" | "saved";
  ruleId?: string;
  exception: { kind: string; match: string; match_type: string };
}

/**
 * Where the rules meet, the stricter decision wins: the stricter rule's requests are carved out of the
 * laxer rule as an exception. Null when some conflict is uncertain or the carved rule is no pattern.
 */
export function autoResolvePlan(edited: PermissionRule, conflicts: readonly Conflict[]): CarveOut[] | null {
  const plan: CarveOut[] = [];
  for (const { rule, certain } of conflicts) {
    if (!certain) return null;
    const editedStricter = strictness(edited.decision) > strictness(rule.decision);
    const carved = editedStricter ? edited : rule;
    if (!PATTERN_TYPES.has(carved.match_type)) return null;
    plan.push(editedStricter ? { onto: "existing", ruleId: rule.id, exception: exceptionOf(edited) } : { onto: "saved", exception: exceptionOf(rule) });
  }
  return plan;
}

/** Saves the edited rule; answers the saved rule's id (the edited id when it already existed). */
export async function saveRule(client: DaemonClient, id: string | null, body: Body): Promise<string> {
  if (id) {
    await client.updatePermissionRule(id, body as never);
    return id;
  }
  const created = await client.createPermissionRule(body as never);
  return created.id;
}

export async function autoResolve(client: DaemonClient, id: string | null, body: Body, plan: readonly CarveOut[]): Promise<void> {
  const savedId = await saveRule(client, id, body);
  for (const step of plan) await client.addPermissionException(step.onto === "saved" ? savedId : step.ruleId!, step.exception);
}

/** The new rule is saved before the conflicting ones go, so a refused save loses nothing. */
export async function replaceConflicting(client: DaemonClient, id: string | null, body: Body, conflicts: readonly Conflict[]): Promise<void> {
  await saveRule(client, id, body);
  for (const { rule } of conflicts) await client.deletePermissionRule(rule.id);
}

export function capabilityOf(rule: RuleShape): string {
  if (rule.match_type === "push" || rule.match_type.startsWith("git-")) return "git";
  if (rule.kind === "bash" && (rule.match === "git" || /^git\s/.test(rule.match))) return "git";
  switch (rule.kind) {
    case "bash":
      return "shell";
    case "fetch":
      return "network";
    case "mcp":
      return "mcp";
    case "read":
    case "write":
    case "edit":
      return "files";
    default:
      return "other";
  }
}

export interface ReportShape {
  days?: number;
  decisions?: number;
  asks?: number;
  ask_rate?: number;
  causes?: { reason?: string }[];
}

export function askRateText(report: ReportShape | null): string {
  if (!report) return "The ask rate is not available right now.";
  const days = report.days ?? 0;
  const decisions = report.decisions ?? 0;
  const asks = report.asks ?? 0;
  if (decisions === 0) return `No requests in the last ${days} days.`;
  if (asks === 0) return `No asks in the last ${days} days. Your agents ran uninterrupted.`;
  const cause = report.causes?.[0]?.reason;
  return `${countText(asks, "ask")} in the last ${days} days (${Math.round((report.ask_rate ?? asks / decisions) * 100)}% of ${decisions} requests)${cause ? `; most from ${cause}` : ""}.`;
}
