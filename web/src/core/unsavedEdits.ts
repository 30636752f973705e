import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";

// Typed text the page holds but has not saved. A route change or a click outside its editor never drops it
// silently: the shell refuses to navigate while one is held, brings the editor back and says why.

export interface UnsavedEdit {
  /** What holds the edit, as the notice names it: "The hunk edit", "The rule", "The goal". */
  what: string;
  /** Brings the editor into view and focuses it. */
  reveal?: () => void;
}

export class UnsavedEdits {
  private held: UnsavedEdit[] = [];
  private listeners = new Set<() => void>();

  /** Holds an edit until the answered release is called. */
  hold(edit: UnsavedEdit): () => void {
    this.held = [...this.held, edit];
    this.changed();
    return () => {
      if (!this.held.includes(edit)) return;
      this.held = this.held.filter((other) => other !== edit);
      this.changed();
    };
  }

  /** The edit held last, which a refused navigation reveals. */
  newest(): UnsavedEdit | undefined {
    return this.held[this.held.length - 1];
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}

export const unsavedEdits = new UnsavedEdits();

export function unsavedEditText(what: string): string {
  return `${what} isn't saved: save or discard it first.`;
}

/**
 * Holds an edit while `dirty`: navigation is refused and the editor revealed until it is saved or discarded.
 * The latest `what` and `reveal` are used, so callers need not memoise them. The answered function releases
 * the edit at once, for a handler that saves or discards and then navigates in the same turn.
 */
export function useUnsavedEdit(dirty: boolean, what: string, reveal?: () => void, edits: UnsavedEdits = unsavedEdits): () => void {
  const latest = useRef({ what, reveal });
  latest.current = { what, reveal };
  const release = useRef<() => void>(() => {});
  useEffect(() => {
    if (!dirty) return;
    const edit: UnsavedEdit = {
      get what() {
        return latest.current.what;
      },
      reveal: () => latest.current.reveal?.(),
    };
    const held = edits.hold(edit);
    release.current = held;
    return held;
  }, [dirty, edits]);
  return useCallback(() => release.current(), []);
}

/**
 * `useUnsavedEdit` for an editor that can also close itself (a backdrop click, Escape, another panel opening):
 * `leave(close)` closes it while nothing is typed; while `dirty` it keeps the editor, reveals it and answers
 * the `notice` that says why, until the edit is saved or discarded.
 */
export function useEditorLeave(dirty: boolean, what: string, reveal?: () => void) {
  const release = useUnsavedEdit(dirty, what, reveal);
  const [kept, setKept] = useState(false);
  if (kept && !dirty) setKept(false);
  const leave = (close: () => void) => {
    if (!dirty) return close();
    setKept(true);
    reveal?.();
  };
  return { leave, notice: kept && dirty ? unsavedEditText(what) : null, release };
}

/** The edit held last, for the shell's notice; re-renders when edits are held or released. */
export function useNewestUnsavedEdit(edits: UnsavedEdits = unsavedEdits): UnsavedEdit | undefined {
  return useSyncExternalStore(edits.subscribe, () => edits.newest());
}
