import type { JobHandle } from "../core/job";
import { GHOST_BUTTON_CLASS } from "./uiClasses";

/**
 * Lets the user stop following a running job: its end may have scrolled out of the recent events
 * (or never come), and the display must not wait for ever. The engine carries on either way.
 */
export function DismissJob({ job }: { job: JobHandle }) {
  if (!job.busy) return null;
  return (
    <button type="button" className={GHOST_BUTTON_CLASS} title="Stop waiting for this job here; the engine carries on" onClick={job.clear}>
      Dismiss
    </button>
  );
}
