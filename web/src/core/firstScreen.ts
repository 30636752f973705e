import { createContext, useContext, useSyncExternalStore } from "react";
import { afterFirstFrame } from "./frames";

/**
 * The first screen with the engine's lists, and the work that waits for it to be on screen: the event
 * stream, the usage, the update status and the debug relay show nothing the first screen needs, and their
 * answers and the renders they start would otherwise hold its frame back.
 */
export interface FirstScreen {
  /** The first screen has been committed (the session lists loaded or failed, or the onboarding shows). */
  shown: () => void;
  /** Runs `then` once the first screen has been presented, at once if it already was; in the order asked. */
  after: (then: () => void) => void;
  presented: () => boolean;
  subscribe: (listener: () => void) => () => void;
}

export function createFirstScreen(whenPresented: (then: () => void) => void = afterFirstFrame): FirstScreen {
  let shown = false;
  let presented = false;
  const waiting: Array<() => void> = [];
  const listeners = new Set<() => void>();
  const present = () => {
    presented = true;
    // A step that throws must not keep the others from starting.
    for (const then of waiting.splice(0)) {
      try {
        then();
      } catch (error) {
        console.error(error);
      }
    }
    for (const listener of [...listeners]) listener();
  };
  return {
    shown: () => {
      if (shown) return;
      shown = true;
      whenPresented(present);
    },
    after: (then) => {
      if (presented) then();
      else waiting.push(then);
    },
    presented: () => presented,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Outside the app's start (tests, a shell mounted on its own) nothing waits. */
const ALREADY_PRESENTED: FirstScreen = {
  shown: () => {},
  after: (then) => then(),
  presented: () => true,
  subscribe: () => () => {},
};

export const FirstScreenContext = createContext<FirstScreen>(ALREADY_PRESENTED);

export function useFirstScreen(): FirstScreen {
  return useContext(FirstScreenContext);
}

/** Whether the first screen has been presented; re-renders when it is. */
export function useFirstScreenPresented(): boolean {
  const first = useFirstScreen();
  return useSyncExternalStore(first.subscribe, first.presented);
}
