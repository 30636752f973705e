// What an inbox item is called and how it is identified: shared by the Inbox screen and the desktop notifier.
import type { InboxItem } from "./daemonClient";

export interface PermissionChoice {
  choice: string;
  label?: string;
  rule?: string | null;
}

export interface PermissionRequest {
  target?: string | null;
  tool?: string | null;
  wording?: string | null;
  terminal?: string | null;
  choices?: PermissionChoice[] | null;
  request_id?: string | null;
  digest?: string | null;
  via?: string | null;
}

export const INBOX_KIND_TITLES: Record<string, string> = {
  waiting: "Waiting for you",
  permission: "Permission",
  question: "Question",
  plan: "Plan to approve",
  review: "Branch to review",
  merge_failed: "Merge failed",
  proposed_checks: "Proposed checks",
  credentials: "Credentials",
  login: "Cloud login",
  org_notice: "Org notice",
  setup: "Setup",
};

export const INBOX_KIND_TAGS: Record<string, string> = {
  waiting: "waiting",
  permission: "permission",
  question: "question",
  plan: "plan",
  review: "review",
  merge_failed: "merge",
  proposed_checks: "checks",
  credentials: "login",
  login: "login",
  org_notice: "notice",
  setup: "setup",
};

export const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function itemPermission(item: InboxItem): PermissionRequest | null {
  const permission = item.permission;
  return permission && typeof permission === "object" ? (permission as PermissionRequest) : null;
}

/** A kind the page has no name for, as words: "BUDGET_ALERT" reads "Budget alert". */
export function kindWords(kind: string): string {
  const words = kind.replace(/[_-]+/g, " ").trim().toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function kindTitle(item: InboxItem): string {
  const kind = item.kind ?? "";
  return INBOX_KIND_TITLES[kind] ?? kindWords(kind);
}

export function kindTag(item: InboxItem): string {
  const kind = item.kind ?? "";
  return INBOX_KIND_TAGS[kind] ?? kindWords(kind);
}

// Items are never changed once read, and a fresh list shares the unchanged ones: each item's key is
// worked out once, however many lists and renders ask for it.
const keys = new WeakMap<InboxItem, string>();

export function inboxItemKey(item: InboxItem): string {
  let key = keys.get(item);
  if (key === undefined) {
    const kind = item.kind ?? "";
    const who = kind === "setup" ? text(item.fix) : kind === "org_notice" ? text(item.notice_id) : (item.agent_id ?? "");
    keys.set(item, (key = `${kind}:${who}:${item.workspace_id ?? ""}`));
  }
  return key;
}

export function inboxItemId(item: InboxItem): string {
  return item.kind === "org_notice" ? text(item.notice_id) : (item.agent_id ?? "");
}

const seen = new Map<string, number>();

/** When the page first asked about this item's key (milliseconds); ages on cards count from it. */
export function firstSeen(item: InboxItem, now = Date.now()): number {
  const key = inboxItemKey(item);
  let at = seen.get(key);
  if (at === undefined) {
    at = now;
    seen.set(key, at);
  }
  return at;
}

export function pruneFirstSeen(items: readonly InboxItem[]): void {
  const keys = new Set(items.map(inboxItemKey));
  for (const key of seen.keys()) if (!keys.has(key)) seen.delete(key);
}
