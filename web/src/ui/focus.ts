import { useLayoutEffect, useRef } from "react";

// Where the keyboard goes as parts of the page come and go.

export const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

/** Whether the focus has fallen to the body (or nowhere), as it does when the focused element leaves the page. */
export function focusFellToBody(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/**
 * When `shown` changes away from a value (a panel, form or editor closing) and the focus fell with it, the
 * keyboard goes back to `opener` of the value it had, instead of staying on the body where typing goes nowhere.
 */
export function useFocusBack<T>(shown: T, opener: (was: NonNullable<T>) => HTMLElement | null | undefined): void {
  const last = useRef(shown);
  const latestOpener = useRef(opener);
  latestOpener.current = opener;
  useLayoutEffect(() => {
    const was = last.current;
    last.current = shown;
    if (was === null || was === undefined || was === false || was === shown || !focusFellToBody()) return;
    latestOpener.current(was as NonNullable<T>)?.focus({ preventScroll: true });
  }, [shown]);
}
