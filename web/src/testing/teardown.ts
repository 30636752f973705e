import { waitFor } from "@testing-library/react";

// Work that outlives a test: once the file's environment is torn down, `window` is gone, and a late setState
// (React reads `window.event` to rank the update) throws an unhandled ReferenceError after every test passed.

/** Lets answers already given run their course: their chains are promise jobs, all run before the next task. */
export const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Runs `settle` with `window` removed as a torn-down environment has it; answers what it threw, or null. React's
 * own work still scheduled (effects of the last render) runs first, while there is a window.
 */
export async function settleWithoutWindow(settle: () => Promise<unknown>): Promise<unknown> {
  const own = Object.getOwnPropertyDescriptor(globalThis, "window");
  if (!own) throw new Error("settleWithoutWindow needs a window to take away");
  await nextTask();
  delete (globalThis as { window?: unknown }).window;
  try {
    await settle();
    return null;
  } catch (failure) {
    return failure;
  } finally {
    Object.defineProperty(globalThis, "window", own);
  }
}

/** A route answer held until released, so the work waiting on it outlives what started it. */
export function heldAnswer(body: unknown = {}) {
  let release: (() => void) | null = null;
  return {
    answer: () => new Promise<{ body: unknown }>((resolve) => (release = () => resolve({ body }))),
    asked: () => release !== null,
    release: () => release?.(),
  };
}

/** Once `held` is asked, unmounts and then answers it with the window gone; answers what that threw, or null. */
export async function answerOnceGone(held: ReturnType<typeof heldAnswer>, unmount: () => void): Promise<unknown> {
  await waitFor(() => {
    if (!held.asked()) throw new Error("the held route was never asked");
  });
  unmount();
  return settleWithoutWindow(async () => {
    held.release();
    await nextTask();
  });
}
