// Work that outlives a test: once the file's environment is torn down, `window` is gone, and a late setState
// (React reads `window.event` to rank the update) throws an unhandled ReferenceError after every test passed.

/** Runs `settle` with `window` removed as a torn-down environment has it; answers what it threw, or null. */
export async function settleWithoutWindow(settle: () => Promise<unknown>): Promise<unknown> {
  const own = Object.getOwnPropertyDescriptor(globalThis, "window");
  if (!own) throw new Error("settleWithoutWindow needs a window to take away");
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
