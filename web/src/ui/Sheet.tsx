import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useLayer } from "./Popover";
import { GHOST_BUTTON_CLASS } from "./uiClasses";

export interface SheetProps {
  label: string;
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  onClose: () => void;
  onKey?: (event: KeyboardEvent<HTMLDivElement>) => void;
  wide?: boolean;
  fixed?: boolean;
  testId?: string;
}

/** The panel that slides in from the right over its screen (or, fixed, over the window). */
export function Sheet({ label, title, subtitle, children, footer, onClose, onKey, wide = false, fixed = false, testId = "sheet" }: SheetProps) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.focus({ preventScroll: true });
  }, []);
  // Escape reaches the sheet through the page's layer stack, also once focus has fallen to the body.
  useLayer(true, "sheet", onClose);
  const layer = (
    <div data-testid={testId} className={`sheet-layer ${fixed ? "fixed" : "absolute"} inset-0 z-20 flex justify-end`}>
      <div data-testid="sheet-backdrop" aria-hidden="true" className="absolute inset-0 bg-canvas/60 backdrop-blur-[1px]" onClick={onClose} />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={(event) => event.key !== "Escape" && onKey?.(event)}
        style={{ width: wide ? "min(1100px, 94%)" : "min(680px, 94%)" }}
        className="sheet relative flex h-full flex-col border-l border-line bg-surface shadow-2xl outline-none"
      >
        <div className="flex items-start gap-3 border-b border-line px-6 py-4">
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-x-2 text-base font-semibold">{title}</div>
            {subtitle !== undefined && subtitle !== null && <div className="mt-0.5 text-sm text-ink-2">{subtitle}</div>}
          </div>
          <button type="button" className={GHOST_BUTTON_CLASS} aria-label="Close sheet" title="Close (Esc)" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="@container flex min-h-0 flex-1 flex-col gap-4 overflow-auto px-6 py-4">{children}</div>
        {footer !== undefined && footer !== null && (
          <div className="flex flex-wrap items-center gap-3 border-t border-line px-6 py-4">{footer}</div>
        )}
      </div>
    </div>
  );
  // Over the window, the sheet lives outside the screen's scroller, whose scrollbar would draw over it.
  return fixed ? createPortal(layer, document.body) : layer;
}
