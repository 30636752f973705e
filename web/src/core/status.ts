import type { Agent, Session, Workspace } from "./daemonClient";
import type { HiddenParents } from "./agentTree";

export type StatusStyle = "busy" | "ok" | "alert" | "bad" | "dim" | "normal";

export interface StatusLook {
  glyph: string;
  label: string;
  style: StatusStyle;
}

export const STATUS_LOOK: Record<string, StatusLook> = {
  processing: { glyph: "●", label: "working", style: "busy" },
  starting: { glyph: "◌", label: "starting up", style: "busy" },
  idle: { glyph: "○", label: "idle", style: "ok" },
  waiting: { glyph: "◆", label: "needs you", style: "alert" },
  failed: { glyph: "◆", label: "credentials need attention", style: "alert" },
  exited: { glyph: "✕", label: "stopped", style: "bad" },
  paused: { glyph: "‖", label: "paused", style: "dim" },
  done: { glyph: "✓", label: "done", style: "ok" },
};

export const STYLE_CLASSES: Record<StatusStyle, string> = {
  busy: "text-branch",
  ok: "text-pass",
  alert: "text-sap",
  bad: "text-fail",
  dim: "text-ink-3",
  normal: "text-ink-2",
};

export const PROVIDER_LABELS: Record<string, string> = {
  claude: "Claude Code",
  codex: "Codex",
  antigravity: "Antigravity",
  opencode: "OpenCode",
  native: "Local model",
  shell: "Shell",
  subagent: "Subagent",
};

export const FINISHED_STATUSES = new Set(["paused", "done", "failed"]);

export function providerLabel(provider: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, provider) ? PROVIDER_LABELS[provider] : provider;
}

export function lookOf(status: string): StatusLook {
  return Object.prototype.hasOwnProperty.call(STATUS_LOOK, status)
    ? STATUS_LOOK[status]
    : { glyph: "·", label: status, style: "normal" };
}

export function isWorker(agent: Agent): boolean {
  return Boolean(agent.parent_id) && agent.mode !== "review";
}

export function reviewLabel(agent: Agent, workspace: Workspace | null | undefined): string | null {
  if (!isWorker(agent) || !agent.reported || agent.status === "processing" || agent.status === "starting") return null;
  const reviewState = workspace?.review_state;
  if (typeof reviewState === "string" && reviewState !== "") {
    // An approved review state stands for the review itself, whatever `review` still says.
    if (!reviewState.startsWith("approved")) return reviewState;
    return null;
  }
  if (workspace?.review === "approved") return null;
  if (workspace?.review === "changes") return "changes requested";
  return "to review";
}

export function attentionLabel(agent: Agent, workspace: Workspace | null | undefined): string | null {
  if (agent.status === "waiting") return "needs you";
  if (agent.status === "failed") return "credentials need attention";
  if (workspace?.asking === agent.id) return "has a question";
  if (!workspace?.autopilot) return reviewLabel(agent, workspace);
  return null;
}

export function agentStatus(
  agent: Agent,
  workspace: Workspace | null | undefined,
  alive: boolean | undefined,
): StatusLook & { needs: boolean } {
  if (agent.locked) return { glyph: "·", label: `locked by ${String(agent.locked)}`, style: "dim", needs: false };
  const own = agent.status ?? "";
  const shown = alive === false && !FINISHED_STATUSES.has(own) ? "exited" : own;
  let look = lookOf(shown);
  if (shown === "idle" && agent.reported) look = { ...look, glyph: "✓", label: "done" };
  const attention = attentionLabel(agent, workspace);
  if (attention) return { glyph: "◆", label: attention, style: "alert", needs: true };
  const review = reviewLabel(agent, workspace);
  if (review) return { glyph: "◇", label: review, style: "dim", needs: false };
  return { ...look, needs: false };
}

export function branchLabel(branch: string): string {
  return branch.slice(branch.lastIndexOf("/") + 1).replace(/[-_]+/g, " ");
}

export function agentRole(workspaces: Workspace[], agentId: string): string {
  for (const workspace of workspaces) {
    const agent = workspace.agents?.find((a) => a.id === agentId);
    if (!agent) continue;
    if (!agent.parent_id) return "supervisor";
    if (workspace.agents?.some((a) => a.id === agent.parent_id)) return String(agent.profile ?? agentId);
    return branchLabel(String(workspace.branch ?? ""));
  }
  return agentId;
}

export function ageText(seconds: number): string {
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h`;
  return `${Math.floor(seconds / 86400)}d`;
}

export function isParked(session: Pick<Session, "status">): boolean {
  return session.status === "paused" || session.status === "failed";
}

export function sessionAge(session: Session, now = Date.now() / 1000): string {
  if (isParked(session)) {
    const since = session.status_since ?? session.created_at ?? now;
    const age = ageText(now - since);
    return age === "just now" ? `${session.status} just now` : `${session.status} ${age} ago`;
  }
  const age = ageText(now - (session.created_at ?? now));
  return age === "just now" ? "started just now" : `started ${age} ago`;
}

export function countWorking(agents: Agent[], alive: Record<string, boolean>): number {
  return agents.filter(
    (a) => a.mode !== "interactive" && !FINISHED_STATUSES.has(a.status ?? "") && alive[a.id] !== false,
  ).length;
}

export function rootAgentOf(agents: Agent[], id: string, hidden: HiddenParents = {}): string | null {
  const byId = new Map(agents.map((a) => [a.id, a]));
  if (!byId.has(id)) return null;
  let last = id;
  const seen = new Set<string>([id]);
  let current: string | null = byId.get(id)?.parent_id ?? null;
  while (current !== null && !seen.has(current)) {
    seen.add(current);
    if (byId.has(current)) {
      last = current;
      current = byId.get(current)?.parent_id ?? null;
    } else if (Object.prototype.hasOwnProperty.call(hidden, current)) {
      current = hidden[current];
    } else {
      break;
    }
  }
  return last;
}

export function itemsOfAgents<T extends { agent_id?: string | null }>(items: T[], agentIds: Set<string>): T[] {
  return items.filter((item) => typeof item.agent_id === "string" && agentIds.has(item.agent_id));
}
