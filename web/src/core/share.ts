// Keeping what did not change: a fresh answer from the engine reuses the objects of the last one wherever
// they are equal, so memoised rows and selectors see the same identity and need not render again.

/** Deep equality of JSON values (objects, arrays, text, numbers, booleans, null). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(right, key) || !sameJson(left[key], right[key])) return false;
  }
  return true;
}

/**
 * `next` with every element equal to the element of `previous` under the same key replaced by that
 * element; `previous` itself when nothing differs (same elements, same order).
 */
export function shareList<T>(previous: readonly T[] | undefined, next: T[], keyOf: (item: T) => string): T[] {
  if (!previous || previous.length === 0) return next;
  const before = new Map<string, T>();
  for (const item of previous) {
    const key = keyOf(item);
    if (!before.has(key)) before.set(key, item);
  }
  let unchanged = previous.length === next.length;
  const shared = next.map((item, index) => {
    const old = before.get(keyOf(item));
    const kept = old !== undefined && sameJson(old, item) ? old : item;
    if (kept !== previous[index]) unchanged = false;
    return kept;
  });
  return unchanged ? (previous as T[]) : shared;
}
