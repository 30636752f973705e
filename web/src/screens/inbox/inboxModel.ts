// Pure rules of the Inbox screen: headlines, detail lines, sections and the permission texts.
import type { HiddenParents } from "../../core/agentTree";
import { PROVIDER_IDS, type Agent, type InboxItem, type Repo, type Session, type Workspace } from "../../core/daemonClient";
import { inboxItemKey, itemPermission, text } from "../../core/inboxItems";
import {
  agentCount,
  requestsText,
  skippedText,
  workersText,
  type AskGroup,
  type AskItem,
  type SkippedRequest,
} from "../../core/permissions";
import { rootAgentOf } from "../../core/status";
import { providerLabel } from "../../setup/providers";
import { countText } from "../../core/counts";

export const SETUP_FIXES: Record<string, { label: string; help: string }> = {
  codex_hook_trust: {
    label: "Fix",
    help: "Fix makes Codex trust vostrel's permission hook again, so Codex workers' permission requests reach the Inbox instead of stopping their terminals.",
  },
};

/**
 * The Inbox's lede. Nothing until the first answer, and no all-clear beside a failed load: the list
 * it would vouch for is not known.
 */
export function inboxLede(state: { synced: boolean; failed: boolean; count: number; sessions: number }): string | null {
  if (!state.synced) return null;
  if (state.count > 0) {
    return `${state.count} waiting across ${countText(state.sessions, "session")}. Every card goes to its session; permissions vostrel holds are answered here, the rest in the agent's terminal.`;
  }
  return state.failed ? null : "Nothing waits on you.";
}

export type ProviderId = (typeof PROVIDER_IDS)[number];

function asProvider(word: string | undefined): ProviderId | null {
  const id = word === "agy" ? "antigravity" : word;
  return (PROVIDER_IDS as readonly string[]).includes(id ?? "") ? (id as ProviderId) : null;
}

export function credentialsProvider(item: InboxItem, agentProvider?: string | null): ProviderId {
  const path = text((item.action as { path?: unknown } | undefined)?.path);
  const route = /^(?:\/v1)?\/providers\/([^/]+)\/login$/.exec(path);
  return (
    asProvider(route?.[1]) ??
    asProvider(text(item.detail).trim().split(/\s+/)[0]) ??
    asProvider(agentProvider ?? undefined) ??
    "claude"
  );
}

const nonEmptyLines = (value: string) => value.split("\n").filter((line) => line.trim() !== "");

export function describeItem(item: InboxItem): string {
  const reason = text(item.reason);
  switch (item.kind) {
    case "waiting":
      return "Waiting on your input in its terminal";
    case "permission": {
      const permission = itemPermission(item);
      if (permission?.target) return `Asks to run ${permission.tool ? `${permission.tool}: ` : ""}${permission.target}`;
      return text(item.detail).trim() || "Asks your permission";
    }
    case "question":
      return "Has a question for you";
    case "plan":
      return "Plan ready for your approval";
    case "review":
      return reason === "to review" ? "Branch ready to review" : `Branch ${reason}`;
    case "proposed_checks": {
      const count = nonEmptyLines(text(item.detail)).length;
      return count === 1
        ? "Proposes a check command for the repo (below)"
        : `Proposes ${count} check commands for the repo (below)`;
    }
    case "credentials":
      return `${providerLabel(credentialsProvider(item))} needs a sign-in`;
    case "login":
      return "vostrel's cloud sign-in expired";
    default:
      return reason;
  }
}

export type DetailLine = { text: string; whole: boolean } | null;

const firstLines = (value: string) => value.split("\n").slice(0, 3).join("\n");

export function detailLine(item: InboxItem): DetailLine {
  const detail = text(item.detail);
  switch (item.kind) {
    case "plan":
    case "proposed_checks":
      return detail ? { text: detail, whole: true } : null;
    case "org_notice":
      return detail ? { text: `from your org's ${detail}`, whole: false } : null;
    case "setup": {
      const fix = SETUP_FIXES[text(item.fix)];
      if (fix) return { text: fix.help, whole: false };
      return detail ? { text: firstLines(detail), whole: false } : null;
    }
    case "credentials":
    case "login":
      return null;
    default: {
      if (detail) return { text: firstLines(detail), whole: false };
      // The headline often is the reason in other words ("Branch has changes requested"): never say it twice.
      const reason = text(item.reason);
      const saidAlready = describeItem(item).toLowerCase().includes(reason.toLowerCase());
      return reason && !saidAlready ? { text: reason, whole: false } : null;
    }
  }
}

export interface SectionHead {
  key: string;
  title: string;
  subtitle: string | null;
  root: string | null;
  repo: string | null;
}

export interface Section extends SectionHead {
  items: InboxItem[];
}

export interface SectionContext {
  workspaces: Workspace[];
  hidden: HiddenParents;
  find: (root: string) => Session | null;
  repoOf: (root: string) => string | null;
  repos: Repo[] | null;
  /** The session root of an agent; `sessionRoots` of the workspaces and hidden parents when absent. */
  rootOf?: (agentId: string) => string | null;
}

/**
 * The session root of each agent of the workspaces, worked out once per agent: kept while the workspaces
 * and hidden parents stay the same, so a new inbox list costs only its new agents.
 */
export function sessionRoots(workspaces: Workspace[], hidden: HiddenParents): (agentId: string) => string | null {
  let agents: Agent[] | null = null;
  const roots = new Map<string, string | null>();
  return (agentId) => {
    let root = roots.get(agentId);
    if (root === undefined) {
      agents ??= workspaces.flatMap((w) => w.agents ?? []);
      roots.set(agentId, (root = rootAgentOf(agents, agentId, hidden)));
    }
    return root;
  };
}

function headOf(item: InboxItem, key: string, root: string | null, ctx: SectionContext): SectionHead {
  if (root) {
    const session = ctx.find(root);
    const repo = ctx.repoOf(root);
    const repoName = repo ? (ctx.repos?.find((r) => r.repo_root === repo)?.name ?? repo) : null;
    return {
      key,
      title: session?.name || text(session?.goal) || root,
      subtitle: repoName ? `${root} · ${repoName}` : root,
      root,
      repo,
    };
  }
  if (item.agent_id) {
    return { key, title: item.workspace_id || item.agent_id, subtitle: "not in a session shown here", root: null, repo: null };
  }
  if (item.kind === "setup") return { key, title: "Setup", subtitle: "vostrel on this computer", root: null, repo: null };
  return { key, title: "Your org", subtitle: null, root: null, repo: null };
}

/** Items grouped by session in the order of each section's first item; one card per key. */
export function buildSections(items: readonly InboxItem[], ctx: SectionContext): Section[] {
  const sections = new Map<string, Section>();
  const keys = new Set<string>();
  const rootOf = ctx.rootOf ?? sessionRoots(ctx.workspaces, ctx.hidden);
  for (const item of items) {
    const itemKey = inboxItemKey(item);
    if (keys.has(itemKey)) continue;
    keys.add(itemKey);
    const root = item.agent_id ? rootOf(item.agent_id) : null;
    const key = root ?? (item.agent_id ? `ws:${item.workspace_id || item.agent_id}` : item.kind === "setup" ? "setup" : "org");
    let section = sections.get(key);
    if (!section) {
      section = { ...headOf(item, key, root, ctx), items: [] };
      sections.set(key, section);
    }
    section.items.push(item);
  }
  return [...sections.values()];
}

/** The sections cut after their first `limit` cards; the same list when it holds no more than that. */
export function leadingCards(sections: Section[], limit: number): Section[] {
  const cut: Section[] = [];
  let left = limit;
  for (const section of sections) {
    if (section.items.length <= left) cut.push(section);
    else if (left > 0) cut.push({ ...section, items: section.items.slice(0, left) });
    left -= section.items.length;
  }
  return left >= 0 ? sections : cut;
}

export function heldByAsks(item: InboxItem, groups: readonly AskGroup[]): boolean {
  const permission = itemPermission(item);
  if (item.kind !== "permission" || permission?.via !== "hook") return false;
  return groups.some((g) => g.items.some((i) => i.agent_id === item.agent_id && i.request_id === permission.request_id));
}

export interface PermissionParts {
  lead: string | null;
  code: string | null;
  whole: string;
}

const BOX_DRAWING = /^[╭╰│─]/;

export function permissionParts(item: InboxItem): PermissionParts {
  const permission = itemPermission(item);
  if (permission?.target) {
    const tool = permission.tool || null;
    return { lead: tool, code: permission.target, whole: `${tool ? `${tool}: ` : ""}${permission.target}` };
  }
  const body = text(permission?.wording).trim() || text(item.detail).trim();
  const lines = body.split("\n").map((line) => line.trim());
  const leadLine = lines.find((line) => line && !BOX_DRAWING.test(line)) ?? describeItem(item);
  const answerable = !!permission && !permission.terminal && (permission.choices?.length ?? 0) > 0;
  const command = answerable ? undefined : lines.find((line) => line.startsWith("$ "));
  if (command) return { lead: leadLine, code: command.slice(2), whole: body || leadLine };
  return { lead: null, code: null, whole: body || leadLine };
}

export interface DecisionAnswer {
  mode?: string;
  scope?: { label?: string } | null;
  resumed?: AskItem[];
  stopped?: AskItem[];
  skipped?: SkippedRequest[];
}

function outcome(items: AskItem[] | undefined, verb: string): string {
  const list = items ?? [];
  const workers = list.length ? ` (${workersText(agentCount(list))})` : "";
  return ` ${requestsText(list.length)} ${verb}${workers}.`;
}

/** What a grant resumes of the `total` requests waiting: all of them ("the 1 request" when one), or how many of them. */
export function resumesText(resumed: number, total: number): string {
  if (resumed !== total) return `${requestsText(resumed)} of ${total}`;
  return `${total === 1 ? "the" : "all"} ${requestsText(total)}`;
}

export function asked(title: string): string {
  return title.replace(/^Allow /, "").replace(/\?$/, "");
}

export function askResultText(group: Pick<AskGroup, "title">, answer: DecisionAnswer, durationLabel: string): string {
  const scope = answer.scope?.label ?? "";
  const resumed = outcome(answer.resumed, "resumed");
  const stopped = outcome(answer.stopped, "stopped");
  const skipped = skippedText(answer.skipped);
  switch (answer.mode) {
    case "forever":
      return `Always allowed: ${scope}. Kept in Saved actions until you delete it.${resumed}${skipped}`;
    case "session":
      return `Allowed for this session: ${scope}.${resumed}${skipped}`;
    case "timed":
      return `Allowed for ${durationLabel}: ${scope}.${resumed}${skipped}`;
    case "once": {
      const exacts = (answer.resumed ?? []).map((i) => i.exact).join(", ");
      return `Allowed once: ${exacts}. The next request like it asks again.${resumed}`;
    }
    case "always-deny":
      return `Denied and saved: ${scope}. Matching requests stop without asking; edit or delete the deny in Saved actions.${stopped}`;
    default:
      return `Denied: ${asked(group.title)}. No decision saved.${stopped}`;
  }
}

export function durationLabel(amount: string, unit: string): string {
  return `${amount} ${amount.trim() === "1" ? unit.slice(0, -1) : unit}`;
}
