import type { AppStore, EventMessage } from "../core/store";

/** The store's recent events newer than the last one read, moving the mark to the newest. */
export function takeNewEvents(store: AppStore, lastRead: { current: number }): EventMessage[] {
  const fresh = store.getState().recent.filter((event) => event.id > lastRead.current);
  if (fresh.length > 0) lastRead.current = Math.max(...fresh.map((event) => event.id));
  return fresh;
}
