import type { AppStore, EventMessage } from "./store";

/**
 * Calls `onChange` when a store change brings an event that passes `matches`, or when the store
 * turns stale; each event is looked at once. Answers the unsubscribe function.
 */
export function followEvents(store: AppStore, matches: (event: EventMessage) => boolean, onChange: () => void): () => void {
  let seen = store.getState().lastEventId;
  let stale = store.getState().stale;
  return store.subscribe(() => {
    const state = store.getState();
    const fresh = state.recent.filter((event) => event.id > seen);
    seen = state.lastEventId;
    const turnedStale = state.stale && !stale;
    stale = state.stale;
    if (turnedStale || fresh.some(matches)) onChange();
  });
}

export function jobKindOf(event: EventMessage): unknown {
  return event.payload?.job_kind;
}
