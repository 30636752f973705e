import { lazy, type ComponentType, type LazyExoticComponent, type ReactElement } from "react";

/** A component whose code is fetched on demand; `preload` starts the fetch before it is first shown. */
export interface LazyComponent<P extends object> {
  (props: P): ReactElement;
  preload: () => Promise<void>;
}

/**
 * Like React.lazy, but once the code is in, the component renders in the same pass instead of suspending
 * for one more turn: a part preloaded while the first data comes in shows without a fallback frame. A failed
 * fetch shows as the render's error until `preload` is called again, which fetches anew.
 */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  let attempt: { fetch: Promise<void>; Suspending: LazyExoticComponent<ComponentType<P>> } | null = null;
  const preload = (): Promise<void> => {
    pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (reason: unknown) => {
        pending = null;
        throw reason;
      },
    );
    return pending;
  };
  const Lazy = (props: P): ReactElement => {
    if (loaded) {
      const Loaded = loaded;
      return <Loaded {...props} />;
    }
    // A new attempt only once someone asked again; until then the failed one keeps throwing its error.
    if (!attempt || (pending && attempt.fetch !== pending)) {
      const fetch = preload();
      attempt = { fetch, Suspending: lazy(() => fetch.then(() => ({ default: loaded as ComponentType<P> }))) };
    }
    const { Suspending } = attempt;
    return <Suspending {...props} />;
  };
  Lazy.preload = preload;
  return Lazy;
}
