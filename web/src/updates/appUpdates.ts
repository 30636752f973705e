import type { AppUpdates, UpdateStatus } from "../core/bridge";
import type { AppState, AppStore } from "../core/store";

export type PendingAppUpdate = { kind: "pending" | "updated"; version: string } | null;

/** Keeps the store's `appUpdate` current; answers the function that stops it. */
export function watchAppUpdates(store: AppStore, updates: AppUpdates): () => void {
  let stopped = false;
  let heard = false;
  let unlisten: (() => void) | null = null;
  updates
    .watch((status) => {
      if (stopped) return;
      heard = true;
      store.dispatch({ type: "app_update", status });
    })
    .then(async (stop) => {
      if (stopped) {
        stop();
        return;
      }
      unlisten = stop;
      const status = await updates.status();
      if (!stopped && !heard) store.dispatch({ type: "app_update", status });
    })
    .catch(() => {});
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export function pendingAppUpdate(status: UpdateStatus | null | undefined): PendingAppUpdate {
  if (!status?.automatic) return null;
  if (status.pending) return { kind: "pending", version: status.pending };
  if (status.updated) return { kind: "updated", version: status.updated };
  return null;
}

export function inboxBadgeCount(state: AppState): number {
  return state.inbox.length + (pendingAppUpdate(state.appUpdate) ? 1 : 0);
}
