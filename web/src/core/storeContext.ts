import { createContext, useContext, useRef, useSyncExternalStore } from "react";
import type { AppState, AppStore } from "./store";

export const StoreContext = createContext<AppStore | null>(null);

export function useStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useStore needs a <StoreContext.Provider>");
  return store;
}

/**
 * Re-renders only when a dispatch changed the state and the selected value differs. A selection is
 * reused only for the same state and the same selector: a selector that reads the component's props
 * selects again when they change, rather than keep an answer for inputs it no longer has (which would
 * then change, for every such component at once, on the next unrelated dispatch).
 */
export function useAppState<T>(selector: (state: AppState) => T): T {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useAppState needs a <StoreContext.Provider>");
  const cache = useRef<{ state: AppState; selector: (state: AppState) => T; value: T } | null>(null);
  const select = () => {
    const state = store.getState();
    const cached = cache.current;
    if (cached && cached.state === state && cached.selector === selector) return cached.value;
    const value = selector(state);
    const kept = cached && Object.is(cached.value, value) ? cached.value : value;
    cache.current = { state, selector, value: kept };
    return kept;
  };
  return useSyncExternalStore(store.subscribe, select, select);
}
