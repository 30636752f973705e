// A screen's first showing lays out text in faces, sizes and weights the page may not have used yet, and
// WebKitGTK resolves each new font inside that layout: tens of milliseconds on the very frame that shows the
// screen (the inbox's first showing laid out in about 40 ms, a showing after its fonts were known in 6).
// The page's type scale is resolved ahead instead, one style per idle moment, off any frame that matters.
import {
  BUTTON_CLASS,
  KICKER_CLASS,
  MONO_CLASS,
  PAGE_TITLE_CLASS,
  PASS_LOOK,
  SECTION_TITLE_CLASS,
  TAG_CLASS,
} from "./uiClasses";

export const TYPE_SAMPLES: readonly string[] = [
  PAGE_TITLE_CLASS,
  SECTION_TITLE_CLASS,
  MONO_CLASS,
  `${MONO_CLASS} font-medium uppercase`,
  PASS_LOOK,
  BUTTON_CLASS,
  KICKER_CLASS,
  TAG_CLASS,
  "font-semibold",
  "text-sm",
  "text-xs",
  "font-mono",
  "font-mono text-xs",
];

const SAMPLE_TEXT = "Inbox Aa Ww 0123456789 · › … ✓";

type Wait = (run: () => void) => void;

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 50);
}

/** Lays out one hidden sample of each style, one per `wait`; answers a stop. */
export function warmTypeScale(doc: Document = document, samples: readonly string[] = TYPE_SAMPLES, wait: Wait = idle): () => void {
  let stopped = false;
  let next = 0;
  const box = doc.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden;contain:layout style;white-space:nowrap";
  const step = () => {
    if (stopped) return;
    if (next >= samples.length) {
      box.remove();
      return;
    }
    if (!box.isConnected) doc.body.append(box);
    const sample = doc.createElement("span");
    sample.className = samples[next++]!;
    sample.textContent = SAMPLE_TEXT;
    box.append(sample);
    // Reading its size lays it out now, in this idle moment.
    void sample.offsetWidth;
    sample.remove();
    wait(step);
  };
  wait(step);
  return () => {
    stopped = true;
    box.remove();
  };
}
