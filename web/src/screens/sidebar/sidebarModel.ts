import type { TreeNode } from "../../core/agentTree";
import { countText } from "../../core/counts";
import type { Repo, Session } from "../../core/daemonClient";
import { agentStatus, isParked, type StatusLook } from "../../core/status";
import { readStored, writeStored } from "../../core/storage";
import { IS_MAC } from "../../platform/keys";

export const SPLIT_KEY = "vostrel.sidebar.split";
export const PAUSED_OPEN_KEY = "vostrel.sidebar.pausedOpen";
export const DEFAULT_SPLIT = 330;
export const MIN_SPLIT = 120;
export const SPLIT_STEP = 24;

export interface Entry {
  session: Session;
  repo: string;
}

export function sessionLists(repos: Repo[] | null, sessions: Record<string, Session[]>): { live: Entry[]; paused: Entry[]; all: Entry[] } {
  const live: Entry[] = [];
  const paused: Entry[] = [];
  for (const repo of repos ?? []) {
    for (const session of sessions[repo.repo_root] ?? []) (isParked(session) ? paused : live).push({ session, repo: repo.repo_root });
  }
  return { live, paused, all: [...live, ...paused] };
}

export function readSplit(): number {
  const text = readStored(SPLIT_KEY);
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) && value >= MIN_SPLIT ? value : DEFAULT_SPLIT;
}

export function clampSplit(value: number, windowHeight: number | undefined): number {
  const largest = Math.max(MIN_SPLIT, (windowHeight ?? 900) - 280);
  return Math.min(largest, Math.max(MIN_SPLIT, value));
}

export function storeSplit(value: number): void {
  writeStored(SPLIT_KEY, String(Math.round(value)));
}

export function readPausedOpen(): Set<string> {
  const text = readStored(PAUSED_OPEN_KEY);
  if (text === null) return new Set();
  try {
    const value: unknown = JSON.parse(text);
    return new Set(Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : []);
  } catch {
    return new Set();
  }
}

export function storePausedOpen(open: Set<string>): void {
  writeStored(PAUSED_OPEN_KEY, JSON.stringify([...open]));
}

export type Tone = "work" | "fail" | "wait" | "done" | "paused" | "idle";

export function dotTone(look: StatusLook, status: string | undefined): Tone {
  if (look.style === "busy") return "work";
  if (look.style === "alert") return status === "failed" ? "fail" : "wait";
  if (look.style === "bad") return "fail";
  if (look.glyph === "✓") return "done";
  if (look.glyph === "‖") return "paused";
  return "idle";
}

/** Every node of a tree, the root first, each parent before its children. */
export function treeNodes(tree: TreeNode | null): TreeNode[] {
  const nodes: TreeNode[] = [];
  const walk = (node: TreeNode) => {
    nodes.push(node);
    node.children.forEach(walk);
  };
  if (tree) walk(tree);
  return nodes;
}

export interface SessionCounts {
  agents: number;
  working: number;
}

/** A session's agents, and those of them whose status reads as working: its row and its context pane both say these. */
export function sessionCounts(tree: TreeNode | null, alive: Record<string, boolean>): SessionCounts {
  const nodes = treeNodes(tree);
  const working = nodes.filter((node) => agentStatus(node.agent, node.workspace, alive[node.agent.id]).style === "busy").length;
  return { agents: nodes.length, working };
}

/**
 * The session's run line: its mode, then its agents and how many work ("interactive · 6 agents · 4 working").
 * Where the goal panel's switch says whether autopilot is on, the mode (which is autopilot or not) is left to it.
 */
export function sessionRunLine(mode: string, switchShown: boolean, counts: SessionCounts): string {
  const parts = [switchShown ? "" : mode, countText(counts.agents, "agent"), counts.working > 0 ? `${counts.working} working` : ""];
  return parts.filter((part) => part !== "").join(" · ");
}

export function agentStatusText(look: StatusLook, status: string | undefined): string {
  if (look.style !== "alert") return look.label;
  if (status === "waiting") return "waiting";
  if (status === "failed") return "stopped";
  return look.label;
}

/** A terminal, a text field or anything editable: they need Ctrl with letters and digits themselves. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(".xterm")) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (target as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file", "image"].includes(type);
}

export type Shortcut = { kind: "new" } | { kind: "session"; index: number } | null;

/**
 * The window's shortcuts: Cmd or Ctrl with N for a new session, with 1 to 9 for the running
 * sessions. Where the modifier is Ctrl (Linux, Windows, or Ctrl on a Mac) they give way to a
 * terminal or a text field that has the focus.
 */
export function shortcutOf(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "target">,
  mac = IS_MAC,
): Shortcut {
  if (event.altKey || event.shiftKey) return null;
  const withCmd = mac && event.metaKey;
  if (!withCmd && !event.ctrlKey) return null;
  if (!withCmd && isTypingTarget(event.target)) return null;
  const key = event.key.toLowerCase();
  if (key === "n") return { kind: "new" };
  if (/^[1-9]$/.test(key)) return { kind: "session", index: Number(key) - 1 };
  return null;
}

/** The cursor after a key on the sessions list; null when the key is not the list's. */
export function moveCursor(key: string, rows: string[], cursor: string | null): { cursor: string | null; open: string | null } | null {
  if (rows.length === 0) return null;
  const at = cursor === null ? -1 : rows.indexOf(cursor);
  switch (key) {
    case "ArrowDown":
    case "j":
      return { cursor: at < 0 ? rows[0] : rows[Math.min(rows.length - 1, at + 1)], open: null };
    case "ArrowUp":
    case "k":
      return { cursor: at < 0 ? rows[0] : rows[Math.max(0, at - 1)], open: null };
    case "Enter":
      return { cursor, open: at < 0 ? rows[0] : rows[at] };
    default:
      return null;
  }
}
