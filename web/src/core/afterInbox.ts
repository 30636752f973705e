// An inbox event's card comes first: the reloads the same event asks for (the workspaces, the sessions, the
// ask groups) wait until the inbox answer is applied and a frame has shown it, so their answers do not queue
// on the main thread ahead of the card's.

/** The longest any deferred work waits: a hidden page draws no frames, and an answer may never come. */
export const LONGEST_WAIT_MS = 250;

type Cancel = () => void;

/** Runs `run` once the next frame is out (its frame callback, then a task after it), or after `atMostMs`. */
export function afterNextFrame(run: () => void, atMostMs = LONGEST_WAIT_MS): Cancel {
  let done = false;
  let frame: number | null = null;
  let posted: ReturnType<typeof setTimeout> | null = null;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    run();
  };
  const fallback = setTimeout(once, atMostMs);
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      frame = null;
      posted = setTimeout(once, 0);
    });
  }
  return () => {
    done = true;
    clearTimeout(fallback);
    if (posted !== null) clearTimeout(posted);
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
  };
}

export interface InboxGate {
  /** Holds later work until `shown` settles (the inbox answer applied to the store). */
  hold(shown: Promise<unknown>): void;
  /** Runs `run` after every held answer settled and a frame went by; at once-ish when nothing is held. */
  after(run: () => void): Cancel;
  /** `after` as a promise. */
  settled(): Promise<void>;
}

export function createInboxGate(atMostMs = LONGEST_WAIT_MS): InboxGate {
  let held = 0;
  const waiting = new Set<() => void>();
  const release = () => {
    if (--held > 0) return;
    const runs = [...waiting];
    waiting.clear();
    for (const run of runs) run();
  };
  const after = (run: () => void): Cancel => {
    let cancelFrame: Cancel | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onFrame = () => {
      if (timer !== null) clearTimeout(timer);
      cancelFrame = afterNextFrame(run, atMostMs);
    };
    if (held === 0) onFrame();
    else {
      waiting.add(onFrame);
      // An answer that never comes holds nothing for long.
      timer = setTimeout(() => {
        waiting.delete(onFrame);
        run();
      }, atMostMs);
    }
    return () => {
      waiting.delete(onFrame);
      if (timer !== null) clearTimeout(timer);
      cancelFrame?.();
    };
  };
  return {
    hold(shown) {
      held += 1;
      shown.then(release, release);
    },
    after,
    settled: () => new Promise((resolve) => after(resolve)),
  };
}

const gates = new WeakMap<object, InboxGate>();

/** The gate of one store: the events loop holds it, the store's other readers wait on it. */
export function inboxGate(store: object): InboxGate {
  let gate = gates.get(store);
  if (!gate) gates.set(store, (gate = createInboxGate()));
  return gate;
}
