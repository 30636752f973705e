import { useCallback, useSyncExternalStore } from "react";
import type { DaemonClient } from "./daemonClient";
import type { Readiness } from "./readiness";
import type { AppStore, EventMessage } from "./store";
import { jobKindOf } from "./storeEvents";

export interface Milestone {
  id?: string;
  position?: number;
  title?: string;
  detail?: string;
  check_cmd?: string;
  status?: string;
  state?: string;
  phase?: string;
  state_why?: string;
  checked_at?: number;
}

export interface Goal {
  goal?: string;
  goal_phase?: string;
  pr_url?: string;
  state?: string;
  milestones?: Milestone[];
  enabled?: boolean;
  detail?: string;
  note?: string;
}

export type Phase = "in_progress" | "in_review" | "ready_for_pr" | "pr_open" | "done";

export const PHASE_LABELS: Record<Phase, string> = {
  in_progress: "In progress",
  in_review: "In review",
  ready_for_pr: "Ready for PR",
  pr_open: "PR open",
  done: "Done",
};

const isPhase = (value: unknown): value is Phase => typeof value === "string" && Object.prototype.hasOwnProperty.call(PHASE_LABELS, value);

export function goalPhase(goal: Goal, readiness: Readiness): { phase: Phase; pr: string | null } {
  const pr = goal.pr_url ?? readiness.pr?.url ?? null;
  if (isPhase(goal.goal_phase)) return { phase: goal.goal_phase, pr };
  if (readiness.pr) return { phase: "pr_open", pr };
  if (readiness.state === "ready") return { phase: "ready_for_pr", pr };
  const milestones = goal.milestones ?? [];
  const passed = milestones.filter((m) => m.status === "passed").length;
  if (milestones.length > 0 && passed === milestones.length) {
    return { phase: readiness.state === "unknown" && goal.state === "done" ? "done" : "in_review", pr };
  }
  return { phase: "in_progress", pr };
}

const MILESTONE_PHASES: Record<string, string> = { done: "Done", in_review: "In review", in_progress: "In progress" };

export function milestoneLabel(milestone: Milestone): string | null {
  if (milestone.phase) return MILESTONE_PHASES[milestone.phase] ?? null;
  const state = milestone.state ?? (milestone.status === "passed" ? "passed" : undefined);
  if (state === "passed") return "Done";
  if (state === "not_done" || state === "failed" || state === "regressed") return "In progress";
  return null;
}

export function checkedAgo(time: number, now = Date.now() / 1000): string {
  const n = Math.max(0, now - time);
  if (n < 60) return "just now";
  if (n < 3600) return `${Math.round(n / 60)} min ago`;
  if (n < 86400) return `${Math.round(n / 3600)}h ago`;
  return `${Math.round(n / 86400)}d ago`;
}

export function isGoalEvent(event: EventMessage, root: string): boolean {
  const eventRoot = event.root_id ?? null;
  if (eventRoot !== null && eventRoot !== root) return false;
  const kind = event.kind;
  if (kind.startsWith("autopilot.") || kind.startsWith("session.pr")) return true;
  return (kind === "job.done" || kind === "job.failed") && ["goal.check", "session.pr"].includes(String(jobKindOf(event)));
}

/** A goal answer: an empty body (or JSON null) means the session has no goal. */
export function goalOf(answer: unknown): Goal | null {
  return answer && typeof answer === "object" && !Array.isArray(answer) ? (answer as Goal) : null;
}

export interface GoalEntry {
  /** undefined until the first answer, null for no goal. */
  goal: Goal | null | undefined;
  error: string | null;
}

interface Slot {
  entry: GoalEntry;
  listeners: Set<() => void>;
  running: boolean;
  again: boolean;
  root: string;
  repo: string;
}

const EMPTY: GoalEntry = { goal: undefined, error: null };

/**
 * One cache of goals per engine client and store: the sidebar rows, the context pane and the goal
 * panel share one request per session, coalesced, and one watch of the event stream.
 */
export class GoalCache {
  private slots = new Map<string, Slot>();
  private followers = 0;
  private stopStore: (() => void) | null = null;
  private seen = 0;
  private stale = false;

  constructor(
    private client: DaemonClient,
    private store: AppStore,
  ) {}

  private key(repo: string, root: string): string {
    return `${repo}\u0000${root}`;
  }

  private slot(repo: string, root: string): Slot {
    const key = this.key(repo, root);
    let slot = this.slots.get(key);
    if (!slot) {
      slot = { entry: EMPTY, listeners: new Set(), running: false, again: false, root, repo };
      this.slots.set(key, slot);
    }
    return slot;
  }

  read(repo: string, root: string): GoalEntry {
    return this.slots.get(this.key(repo, root))?.entry ?? EMPTY;
  }

  private set(slot: Slot, entry: GoalEntry): void {
    slot.entry = entry;
    for (const listener of [...slot.listeners]) listener();
  }

  /** Asks again; while a request runs, further asks fold into exactly one more. */
  refetch(repo: string, root: string): void {
    const slot = this.slot(repo, root);
    if (slot.running) {
      slot.again = true;
      return;
    }
    slot.running = true;
    const run = () => {
      slot.again = false;
      this.client.goal(repo, root).then(
        (answer) => this.set(slot, { goal: goalOf(answer), error: null }),
        (reason: unknown) => this.set(slot, { ...slot.entry, error: reason instanceof Error ? reason.message : String(reason) }),
      ).finally(() => {
        if (slot.again) run();
        else slot.running = false;
      });
    };
    run();
  }

  /** Asks again after a failure, showing the goal as loading rather than failed while it runs. */
  retry(repo: string, root: string): void {
    const slot = this.slot(repo, root);
    if (slot.entry.error !== null) this.set(slot, { ...slot.entry, error: null });
    this.refetch(repo, root);
  }

  subscribe(repo: string, root: string, listener: () => void): () => void {
    const slot = this.slot(repo, root);
    slot.listeners.add(listener);
    if (slot.listeners.size === 1) {
      this.follow();
      this.refetch(repo, root);
    }
    return () => {
      slot.listeners.delete(listener);
      if (slot.listeners.size === 0) this.unfollow();
    };
  }

  private follow(): void {
    this.followers += 1;
    if (this.stopStore) return;
    const state = this.store.getState();
    this.seen = state.lastEventId;
    this.stale = state.stale;
    this.stopStore = this.store.subscribe(() => this.onStore());
  }

  private unfollow(): void {
    this.followers -= 1;
    if (this.followers > 0 || !this.stopStore) return;
    this.stopStore();
    this.stopStore = null;
  }

  private onStore(): void {
    const state = this.store.getState();
    const turnedStale = state.stale && !this.stale;
    this.stale = state.stale;
    if (state.lastEventId === this.seen && !turnedStale) return;
    const fresh = state.recent.filter((event) => event.id > this.seen && isGoalEvent(event, event.root_id ?? ""));
    this.seen = state.lastEventId;
    if (!turnedStale && fresh.length === 0) return;
    for (const slot of this.slots.values()) {
      if (slot.listeners.size === 0) continue;
      if (turnedStale || fresh.some((event) => isGoalEvent(event, slot.root))) this.refetch(slot.repo, slot.root);
    }
  }
}

const caches = new WeakMap<DaemonClient, WeakMap<AppStore, GoalCache>>();

export function goalCacheFor(client: DaemonClient, store: AppStore): GoalCache {
  let byStore = caches.get(client);
  if (!byStore) {
    byStore = new WeakMap();
    caches.set(client, byStore);
  }
  let cache = byStore.get(store);
  if (!cache) {
    cache = new GoalCache(client, store);
    byStore.set(store, cache);
  }
  return cache;
}

const noSubscription = () => () => undefined;

/** The goal with its last load error, followed while mounted; `refetch` asks again at once. */
export function useGoalEntry(client: DaemonClient | null, repo: string, root: string, store: AppStore): GoalEntry & { refetch: () => void; retry: () => void } {
  const cache = client ? goalCacheFor(client, store) : null;
  const subscribe = useCallback(
    (listener: () => void) => (cache ? cache.subscribe(repo, root, listener) : noSubscription()),
    [cache, repo, root],
  );
  const entry = useSyncExternalStore(
    subscribe,
    () => (cache ? cache.read(repo, root) : EMPTY),
    () => EMPTY,
  );
  const refetch = useCallback(() => cache?.refetch(repo, root), [cache, repo, root]);
  const retry = useCallback(() => cache?.retry(repo, root), [cache, repo, root]);
  return { ...entry, refetch, retry };
}

/** A session's goal: undefined until known, null when it has none; failures keep the last value. */
export function useGoal(client: DaemonClient | null, repo: string, root: string, store: AppStore): Goal | null | undefined {
  return useGoalEntry(client, repo, root, store).goal;
}
