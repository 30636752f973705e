import { useEffect, useRef, type RefObject } from "react";

/**
 * Whether the component is still mounted. Work that outlives it (an answer, a frame wait) must set no state
 * then: once a test's environment is gone, React's own setState reads `window` and throws.
 */
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
