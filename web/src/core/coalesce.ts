/** Runs `run` at most once at a time; calls during a run fold into exactly one more run. */
export function coalesce(run: () => Promise<void>): { call: () => Promise<void>; idle: () => Promise<void> } {
  let running: Promise<void> | null = null;
  let again = false;
  const call = () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await run();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
  return { call, idle: () => running ?? Promise.resolve() };
}
