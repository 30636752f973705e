// The permission vocabulary the asks and the policy screens share: records, label tables, texts, the glob
// matcher, scope choices and rule overlap. Pure functions and constants only; nothing here talks to the daemon.
import { plainError } from "./plainError";
import { ageText } from "./status";
import { countText } from "./counts";

export type PushLevel = "branch" | "destination" | "remote" | "repository" | "all";
export type MatchType = "exact" | "prefix" | "glob";

export interface RuleLimits {
  life?: string;
  minutes?: number | null;
  max_scope?: string | null;
}

export interface RuleExclusion {
  kind: string;
  match: string;
  match_type: string;
  describe?: string;
}

export interface PermissionRule {
  id: string;
  kind: string;
  match: string;
  match_type: string;
  decision: string;
  label?: string;
  describe?: string;
  source?: string;
  limits?: RuleLimits | null;
  expires?: number;
  expired?: boolean;
  exclusions?: RuleExclusion[];
  created?: number;
}

export interface SavedAction {
  id: string;
  kind: string;
  pattern: string;
  decision: string;
  scope: string;
  level?: string | null;
  request?: { repo_root?: string } | null;
  life?: string;
  minutes?: number | null;
  session?: string | null;
  repo?: string | null;
  note?: string;
  expires?: number;
  expired?: boolean;
  created?: number;
}

export interface ScopeChoice {
  value: string;
  pattern: string;
  label: string;
  level: string | null;
}

export interface SkippedRequest {
  exact: string;
  why?: string;
}

export const PUSH_ARROW = " → ";
export const PUSH_REMOTE_SEPARATOR = " @ ";

export const PUSH_LEVELS: readonly PushLevel[] = ["branch", "destination", "remote", "repository", "all"];
export const PUSH_LEVEL_LABELS: Record<PushLevel, string> = {
  branch: "This source and destination only",
  destination: "Into this destination from any branch",
  remote: "All branches on this remote",
  repository: "All pushes in this repository",
  all: "Across repositories",
};

export const MATCH_TYPES: readonly MatchType[] = ["exact", "prefix", "glob"];

export const ACTION_LABELS: Record<string, string> = {
  read: "Read files",
  write: "Write files",
  edit: "Edit files",
  bash: "Run commands",
  fetch: "Fetch web content",
  mcp: "MCP tools",
  other: "Other tools",
  push: "Push commits",
};

export const RULE_DECISIONS = [
  { value: "ask", label: "Ask me" },
  { value: "allow", label: "Allow automatically" },
  { value: "deny", label: "Deny" },
] as const;

export const UNMATCHED_CHOICES = [
  { value: "ask", label: "Ask me" },
  { value: "allow", label: "Allow and record in Activity" },
  { value: "deny", label: "Deny until a rule is added" },
] as const;

export const DURATION_UNITS = [
  { value: "minutes", factor: 1 },
  { value: "hours", factor: 60 },
  { value: "days", factor: 1440 },
] as const;
export type DurationUnit = (typeof DURATION_UNITS)[number]["value"];

const GLOB_CHARS = /[*?[\]]/;

// Labels

export function actionLabel(kind: string): string {
  return ACTION_LABELS[kind] ?? kind;
}

export function ruleActionLabel(rule: Pick<PermissionRule, "kind" | "match_type">): string {
  return rule.match_type === "push" ? "Push commits" : actionLabel(rule.kind);
}

export function decisionLabel(decision: string): string {
  return RULE_DECISIONS.find((d) => d.value === decision)?.label ?? decision;
}

export function presetName(name?: string | null): string {
  return name ? name.charAt(0).toUpperCase() + name.slice(1) : "Custom";
}

export function decisionText(rule: Pick<PermissionRule, "decision">): string {
  if (rule.decision === "deny") return "Blocked";
  if (rule.decision === "allow") return "Allowed automatically";
  return "Ask for approval";
}

export function plainErrorText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  return plainError(message);
}

// Durations and dates

export function splitMinutes(minutes: number): { value: number; unit: DurationUnit } {
  if (minutes !== 0 && minutes % 1440 === 0) return { value: minutes / 1440, unit: "days" };
  if (minutes !== 0 && minutes % 60 === 0) return { value: minutes / 60, unit: "hours" };
  return { value: minutes, unit: "minutes" };
}

export function durationText(minutes: number): string {
  const { value, unit } = splitMinutes(minutes);
  return countText(value, unit.slice(0, -1));
}

export function toMinutes(amount: number, unit: string): number {
  const factor = DURATION_UNITS.find((u) => u.value === unit)?.factor ?? 1;
  return amount * factor;
}

const DATE_TIME = new Intl.DateTimeFormat(undefined, {
  month: "short",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
});

export function dateTimeText(seconds: number): string {
  return DATE_TIME.format(new Date(seconds * 1000));
}

export function requestsText(n: number): string {
  return countText(n, "request");
}

export function workersText(n: number): string {
  return countText(n, "worker");
}

export function agentCount(items: readonly { agent_id?: string }[]): number {
  return new Set(items.map((item) => item.agent_id)).size;
}

export function agoText(seconds: number, now = Date.now() / 1000): string {
  const age = ageText(now - seconds);
  return age === "just now" ? age : `${age} ago`;
}

export function skippedText(skipped?: readonly SkippedRequest[] | null): string {
  if (!skipped || skipped.length === 0) return "";
  const list = skipped.map((s) => (s.why ? `${s.exact} (${s.why})` : s.exact)).join(", ");
  return ` ${requestsText(skipped.length)} left waiting: ${list}.`;
}

// Limits and lifetimes

function isPushLevel(value: unknown): value is PushLevel {
  return typeof value === "string" && (PUSH_LEVELS as readonly string[]).includes(value);
}

export function limitsText(limits?: RuleLimits | null): string {
  if (limits?.life === "once") return "Approvals are never saved";
  let lasts: string;
  if (limits?.life === "time" && typeof limits.minutes === "number") lasts = `up to ${durationText(limits.minutes)}`;
  else if (limits?.life === "session") lasts = "for the session";
  else lasts = "until revoked";
  const scope = limits?.max_scope;
  let suffix = "";
  if (scope && scope !== "*" && scope !== "**") {
    suffix = isPushLevel(scope) ? ` · ${PUSH_LEVEL_LABELS[scope]}` : ` · within ${scope}`;
  }
  return `Approvals last ${lasts}${suffix}`;
}

export function ruleLastsText(rule: PermissionRule): string {
  if (rule.expired) return "Expired: no longer applies";
  if (rule.decision === "deny") return "No approvals";
  if (rule.decision === "allow") {
    return typeof rule.expires === "number" ? `Until ${dateTimeText(rule.expires)}` : "Until this rule changes";
  }
  return limitsText(rule.limits);
}

export function savedLastsText(saved: SavedAction): string {
  if (saved.expired) return "Expired";
  if (saved.life === "session") return "This session";
  if (saved.life === "time") {
    const length = typeof saved.minutes === "number" ? durationText(saved.minutes) : "Timed";
    return typeof saved.expires === "number" ? `${length} · until ${dateTimeText(saved.expires)}` : length;
  }
  return "Until deleted";
}

// Glob matching

type GlobToken =
  | { type: "star" }
  | { type: "one" }
  | { type: "char"; char: string }
  | { type: "set"; chars: string; ranges: [string, string][] };

// Null when a "[" has no closing "]": such a glob matches nothing.
function tokenize(glob: string): GlobToken[] | null {
  const tokens: GlobToken[] = [];
  const chars = Array.from(glob);
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]!;
    if (c === "*") {
      if (tokens.at(-1)?.type !== "star") tokens.push({ type: "star" });
    } else if (c === "?") {
      tokens.push({ type: "one" });
    } else if (c === "[") {
      const close = chars.indexOf("]", i + 1);
      if (close < 0) return null;
      const members = chars.slice(i + 1, close);
      const set: GlobToken & { type: "set" } = { type: "set", chars: "", ranges: [] };
      for (let j = 0; j < members.length; j++) {
        const from = members[j]!;
        const to = members[j + 2];
        if (members[j + 1] === "-" && to !== undefined) {
          set.ranges.push([from, to]);
          j += 2;
        } else {
          set.chars += from;
        }
      }
      tokens.push(set);
      i = close;
    } else {
      tokens.push({ type: "char", char: c });
    }
  }
  return tokens;
}

function matchesOne(token: GlobToken, char: string): boolean {
  switch (token.type) {
    case "one":
      return true;
    case "char":
      return token.char === char;
    case "set":
      return token.chars.includes(char) || token.ranges.some(([from, to]) => char >= from && char <= to);
    default:
      return false;
  }
}

/** Whole-text glob match: "*" runs cross "/", "?" is one character, "[...]" a set ("^"/"!" are members). */
export function globMatch(glob: string, text: string): boolean {
  const tokens = tokenize(glob);
  if (!tokens) return false;
  const chars = Array.from(text);
  let p = 0;
  let t = 0;
  let starP = -1;
  let starT = 0;
  while (t < chars.length) {
    const token = tokens[p];
    if (token?.type === "star") {
      starP = p++;
      starT = t;
    } else if (token && matchesOne(token, chars[t]!)) {
      p++;
      t++;
    } else if (starP >= 0) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (tokens[p]?.type === "star") p++;
  return p === tokens.length;
}

function words(text: string): string[] {
  return text.trim().split(/\s+/).filter(Boolean);
}

export function patternCovers(kind: string, pattern: string, target: string): boolean {
  if (pattern === "*" || pattern === "**") return true;
  if (kind === "bash" && pattern.endsWith(" *")) {
    const prefix = words(pattern.slice(0, -2));
    return words(target).slice(0, prefix.length).join(" ") === prefix.join(" ");
  }
  if (kind === "push") return target.split(", ").every((push) => globMatch(pattern, push));
  return pattern === target || globMatch(pattern, target);
}

export function scopeWithinLimits(scope: Pick<ScopeChoice, "pattern" | "level">, limits?: RuleLimits | null): boolean {
  const max = limits?.max_scope;
  if (!max) return true;
  if (scope.level) {
    if (!isPushLevel(max) || !isPushLevel(scope.level)) return true;
    return PUSH_LEVELS.indexOf(scope.level) <= PUSH_LEVELS.indexOf(max);
  }
  if (max === "*" || max === "**") return true;
  return scope.pattern.startsWith(max.replace(/\*+$/, ""));
}

export interface AskItem {
  agent_id: string;
  request_id: string;
  exact: string;
  worker?: string;
  waiting_since: number;
  summary?: string;
  reason?: string;
  escalation?: string | null;
}

export interface AskGroup {
  key: string;
  title: string;
  kind: string;
  repo: string;
  scopes: ScopeChoice[];
  general: ScopeChoice;
  limits?: RuleLimits | null;
  modes: string[];
  items: AskItem[];
  rule?: string | null;
  blocked?: boolean;
}

export function resumedBy(groups: readonly AskGroup[], group: AskGroup, scope: Pick<ScopeChoice, "pattern">): AskItem[] {
  return groups
    .filter((g) => g.repo === group.repo && g.kind === group.kind)
    .flatMap((g) => g.items.filter((item) => patternCovers(group.kind, scope.pattern, item.exact)));
}

function pushParts(target: string) {
  const at = target.indexOf(PUSH_REMOTE_SEPARATOR);
  const pair = at < 0 ? target : target.slice(0, at);
  const remote = at < 0 ? "*" : target.slice(at + PUSH_REMOTE_SEPARATOR.length);
  const arrow = pair.indexOf(PUSH_ARROW);
  const source = arrow < 0 ? pair : pair.slice(0, arrow);
  const destination = arrow < 0 ? "*" : pair.slice(arrow + PUSH_ARROW.length);
  return { source, destination, remote };
}

function choice(value: string, pattern: string, label: string, level: PushLevel | null = null): ScopeChoice {
  return { value, pattern, label, level };
}

export function scopeCandidates(kind: string, target: string): ScopeChoice[] {
  switch (kind) {
    case "push": {
      const { source, destination, remote } = pushParts(target);
      return [
        choice("exact", target, `This push only · ${source} into ${destination} on ${remote}`, "branch"),
        choice("general", `*${PUSH_ARROW}${destination} @ ${remote}`, `Into ${destination} from any branch on ${remote}`, "destination"),
        choice("remote", `*${PUSH_ARROW}* @ ${remote}`, `All branches on ${remote}`, "remote"),
        choice("repository", `*${PUSH_ARROW}* @ *`, "All pushes in this repository", "repository"),
        choice("all", `*${PUSH_ARROW}* @ *`, "All pushes in every repository", "all"),
      ];
    }
    case "read":
    case "write":
    case "edit": {
      const slash = target.indexOf("/");
      const folder = slash < 0 ? null : target.slice(0, slash);
      const general =
        folder !== null && !GLOB_CHARS.test(folder)
          ? choice("general", `${folder}/**`, `Everything under ${folder}/**`)
          : choice("general", target, `This file only · ${target}`);
      return [
        choice("exact", target, `This file only · ${target}`),
        general,
        choice("repository", "**", "Any file in the repository"),
      ];
    }
    case "bash": {
      const head = words(target).slice(0, 2).join(" ");
      return [
        choice("exact", target, `This command only · ${target}`),
        choice("general", `${head} *`, `Commands starting with ${head}`),
        choice("repository", "*", "Any command in the repository"),
      ];
    }
    case "mcp": {
      const server = target.startsWith("mcp__") ? target.split("__")[1] : undefined;
      return [
        choice("general", target, `This tool · ${target}`),
        ...(server ? [choice("server", `mcp__${server}__*`, `Every ${server} tool`)] : []),
        choice("all", "mcp__*", "Every MCP tool"),
      ];
    }
    case "fetch": {
      const origin = /^https?:\/\/[^/]*/.exec(target)?.[0];
      return [
        choice("exact", target, `This URL only · ${target}`),
        origin
          ? choice("general", `${origin}/*`, `Everything on ${origin}`)
          : choice("general", target, `This URL only · ${target}`),
        choice("all", "*", "Any URL"),
      ];
    }
    default:
      return [choice("exact", target, `This only · ${target}`), choice("all", "*", `Every ${kind} request`)];
  }
}

export function savedScopeChoices(saved: SavedAction): ScopeChoice[] {
  const seen = new Set<string>();
  const candidates = scopeCandidates(saved.kind, saved.pattern).filter((c) => {
    if (c.value === "exact" && saved.scope !== "exact") return false;
    if (seen.has(c.value)) return false;
    seen.add(c.value);
    return true;
  });
  if (candidates.some((c) => c.value === saved.scope && c.pattern === saved.pattern)) return candidates;
  return [
    choice(saved.scope, saved.pattern, `Current · ${saved.pattern}`, (saved.level as PushLevel | null) ?? null),
    ...candidates.filter((c) => c.value !== saved.scope),
  ];
}

/** The scope a typed target narrows a saved action to, or the error text to show. */
export function specificTarget(saved: Pick<SavedAction, "kind" | "pattern">, typed: string): ScopeChoice | string {
  const text = typed.trim();
  if (!text) return "Enter a target.";
  if (saved.kind === "fetch" && !/^https?:\/\//.test(text)) return "Enter a URL starting with http:// or https://.";
  if (text !== saved.pattern && !patternCovers(saved.kind, saved.pattern, text.replace(/\*+$/, "x"))) {
    return `Enter a target inside ${saved.pattern}.`;
  }
  return choice("exact", text, `Specific target · ${text}`);
}

// Rule overlap

export type Overlap = "overlap" | "apart" | "unknown";
type RuleShape = Pick<PermissionRule, "kind" | "match" | "match_type">;

const isPatternType = (type: string) => (MATCH_TYPES as readonly string[]).includes(type);
const onlyStars = (text: string) => /^\*+$/.test(text);

function head(rule: RuleShape): string {
  if (rule.match_type === "prefix") return rule.match;
  const at = rule.match.search(GLOB_CHARS);
  return at < 0 ? rule.match : rule.match.slice(0, at);
}

function openEnded(rule: RuleShape): boolean {
  if (rule.match_type === "prefix") return true;
  return /^[^*?[\]]*\*+$/.test(rule.match);
}

export function rulesOverlap(a: RuleShape, b: RuleShape): Overlap {
  if (a.kind !== b.kind) return "apart";
  if (!isPatternType(a.match_type) || !isPatternType(b.match_type)) {
    if (a.match_type !== b.match_type) return "apart";
    return a.match === b.match ? "overlap" : "unknown";
  }
  if ((a.match_type === "glob" && onlyStars(a.match)) || (b.match_type === "glob" && onlyStars(b.match))) return "overlap";
  if (a.match_type === "exact" && b.match_type === "exact") return a.match === b.match ? "overlap" : "apart";
  if (a.match_type === "exact" || b.match_type === "exact") {
    const [exact, other] = a.match_type === "exact" ? [a, b] : [b, a];
    if (other.match_type === "prefix") return exact.match.startsWith(other.match) ? "overlap" : "apart";
    return globMatch(other.match, exact.match) ? "overlap" : "apart";
  }
  const ha = head(a);
  const hb = head(b);
  if (!ha.startsWith(hb) && !hb.startsWith(ha)) return "apart";
  return openEnded(a) && openEnded(b) ? "overlap" : "unknown";
}

export interface Conflict {
  rule: PermissionRule;
  certain: boolean;
}

export function findConflicts(rule: PermissionRule, rules: readonly PermissionRule[]): Conflict[] {
  const conflicts: Conflict[] = [];
  for (const other of rules) {
    if (other.id === rule.id || other.expired || other.decision === rule.decision) continue;
    const overlap = rulesOverlap(rule, other);
    if (overlap !== "apart") conflicts.push({ rule: other, certain: overlap === "overlap" });
  }
  return conflicts;
}

export function strictness(decision: string): number {
  if (decision === "deny") return 3;
  if (decision === "ask") return 2;
  return 1;
}

const BASELINE_GROUPS: Record<string, string> = {
  files: "Files",
  shell: "Shell",
  git: "Git",
  network: "Network",
  mcp: "MCP",
};

const BASELINE_ITEMS: Record<string, string> = {
  read: "Read files",
  "write-worktree": "Write in the worktree",
  "write-outside": "Write outside the worktree",
  readonly: "Read-only commands",
  "dev-tools": "Dev tools",
  install: "Package installs",
  destructive: "Destructive commands",
  other: "Other commands",
  commit: "Commits",
  "push-feature": "Push to a feature branch",
  "push-protected": "Push to the default branch",
  fetch: "Fetch pages",
  search: "Web search",
  tool: "Tool calls",
};

export interface BaselineAsk {
  group: string;
  item: string;
  label: string;
}

export function parseBaselineAsk(reason?: string | null): BaselineAsk | null {
  const found = /the ([a-z]+)\/([a-z-]+) baseline is ask/.exec(reason ?? "");
  if (!found) return null;
  const [, group, item] = found as unknown as [string, string, string];
  const groupLabel = BASELINE_GROUPS[group];
  if (!groupLabel) return null;
  return { group, item, label: `${groupLabel} › ${BASELINE_ITEMS[item] ?? item}` };
}
