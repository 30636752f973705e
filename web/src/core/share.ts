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

// Each shared list's elements by key, for the next answer to look up: the list a fresh answer is compared
// with is, most of the time, the last one shared, so its keys are not worked out again.
const indexes = new WeakMap<(item: never) => string, WeakMap<readonly unknown[], Map<string, unknown>>>();

function indexOf<T>(list: readonly T[], keyOf: (item: T) => string): Map<string, T> {
  let byList = indexes.get(keyOf);
  if (!byList) indexes.set(keyOf, (byList = new WeakMap()));
  let index = byList.get(list) as Map<string, T> | undefined;
  if (!index) {
    index = new Map();
    for (const item of list) {
      const key = keyOf(item);
      if (!index.has(key)) index.set(key, item);
    }
    byList.set(list, index);
  }
  return index;
}

/**
 * `next` with every element equal to the element of `previous` under the same key replaced by that
 * element; `previous` itself when nothing differs (same elements, same order).
 */
export function shareList<T>(previous: readonly T[] | undefined, next: T[], keyOf: (item: T) => string): T[] {
  if (!previous || previous.length === 0) return next;
  const before = indexOf(previous, keyOf);
  const after = new Map<string, T>();
  let unchanged = previous.length === next.length;
  const shared = next.map((item, index) => {
    const key = keyOf(item);
    const old = before.get(key);
    const kept = old !== undefined && sameJson(old, item) ? old : item;
    if (kept !== previous[index]) unchanged = false;
    if (!after.has(key)) after.set(key, kept);
    return kept;
  });
  if (unchanged) return previous as T[];
  indexes.get(keyOf)!.set(shared, after);
  return shared;
}
