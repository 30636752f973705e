import type { UpdateStatus } from "../core/bridge";

/** An update status for tests: a build that updates by itself at 0.2.5, idle, never checked. */
export function updateStatus(over: Partial<UpdateStatus> = {}): UpdateStatus {
  return { version: "0.2.5", automatic: true, pending: null, updated: null, last_checked: null, checking: false, ...over };
}
