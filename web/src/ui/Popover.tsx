import { useEffect, useLayoutEffect, useRef, type HTMLAttributes, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { openLayer, placePopup, type LayerKind } from "./layers";
import { FOCUSABLE, focusFellToBody } from "./focus";

const ROOT_ID = "layer-root";

/** The body's own layer root: popups in it are above every clipping or scrolling box of the page. */
function layerRoot(): HTMLElement {
  let root = document.getElementById(ROOT_ID);
  if (!root) {
    root = document.createElement("div");
    root.id = ROOT_ID;
    document.body.append(root);
  }
  return root;
}

/** Registers an open layer for as long as `open` holds; `close` may change without a new registration. */
export function useLayer(open: boolean, kind: LayerKind, close: () => void) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    return openLayer(kind, () => latest.current());
  }, [open, kind]);
}

const ITEM = '[role="menuitem"]:not([disabled]), [role="menuitemradio"]:not([disabled]), [role="menuitemcheckbox"]:not([disabled])';

/** The control that opened a popup anchored on `anchor`: the anchor itself, or the toggle inside it. */
function toggleOf(anchor: HTMLElement): HTMLElement {
  if (anchor.matches(FOCUSABLE)) return anchor;
  return anchor.querySelector<HTMLElement>("[aria-expanded]") ?? anchor.querySelector<HTMLElement>(FOCUSABLE) ?? anchor;
}

export type PopoverFocus = "menu" | "field" | "none";
export type CloseReason = "escape" | "outside";

export interface PopoverProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  anchor: RefObject<HTMLElement | null>;
  onClose: (reason: CloseReason) => void;
  align?: "start" | "end";
  /** Where focus goes as it opens: the first menu item, the first control, or nowhere (a combobox keeps it). */
  focus?: PopoverFocus;
  /** A form keeps what was typed when the user clicks elsewhere. */
  closeOnOutside?: boolean;
  children: ReactNode;
}

/**
 * A popup in the page's layer root, fixed beside its anchor: nothing under it moves, no box clips it, and it
 * flips above or shifts left to stay in the window. Escape closes it, and focus goes back to the anchor.
 */
export function Popover({ anchor, onClose, align = "start", focus = "none", closeOnOutside = true, children, style, ...rest }: PopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useLayer(true, "popup", () => latestClose.current("escape"));

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    let frame = 0;
    const place = () => {
      const target = anchor.current;
      if (!target) {
        frame = requestAnimationFrame(place);
        return;
      }
      element.style.maxHeight = "";
      const rect = target.getBoundingClientRect();
      const own = element.getBoundingClientRect();
      const at = placePopup(rect, { width: own.width, height: element.scrollHeight || own.height }, { width: window.innerWidth, height: window.innerHeight }, align);
      element.style.top = `${at.top}px`;
      element.style.left = `${at.left}px`;
      // The popup's own cap (a list of 15 rem, say) holds where the window has more room.
      const cap = parseFloat(getComputedStyle(element).maxHeight);
      element.style.maxHeight = `${Number.isFinite(cap) ? Math.min(cap, at.maxHeight) : at.maxHeight}px`;
      element.dataset.side = at.above ? "above" : "below";
      element.style.visibility = "";
    };
    // A scroller anywhere moving the anchor moves the popup with it; the popup's own scrolling moves nothing.
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && element.contains(event.target))) place();
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", onScroll, true);
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    sizes?.observe(element);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", onScroll, true);
      sizes?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [anchor, align]);

  useLayoutEffect(() => {
    const element = box.current;
    const target = anchor.current;
    if (!element) return;
    const first = focus === "menu" ? element.querySelector<HTMLElement>(ITEM) : focus === "field" ? element.querySelector<HTMLElement>(FOCUSABLE) : null;
    first?.focus({ preventScroll: true });
    return () => {
      // Focus left inside (or dropped to the body) goes back to what opened the popup.
      const active = document.activeElement;
      if (target && target.isConnected && (focusFellToBody() || element.contains(active))) toggleOf(target).focus({ preventScroll: true });
    };
  }, [anchor, focus]);

  useEffect(() => {
    if (!closeOnOutside) return;
    const away = (event: PointerEvent | MouseEvent) => {
      const target = event.target as Node;
      if (box.current?.contains(target) || anchor.current?.contains(target)) return;
      latestClose.current("outside");
    };
    document.addEventListener("mousedown", away, true);
    return () => document.removeEventListener("mousedown", away, true);
  }, [anchor, closeOnOutside]);

  return createPortal(
    <div
      ref={box}
      {...rest}
      style={{ ...style, position: "fixed", top: 0, left: 0, zIndex: 50, visibility: "hidden", overflowY: "auto" }}
    >
      {children}
    </div>,
    layerRoot(),
  );
}

/** Arrow keys, Home and End move through a menu's enabled items; Tab from an item closes it. */
export function menuKeys(event: KeyboardEvent<HTMLElement>, close: () => void) {
  // A field inside the menu (a duration, say) keeps its own keys.
  if (event.target !== event.currentTarget && !(event.target as HTMLElement).matches(ITEM)) return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>(ITEM)];
  if (event.key === "Tab") {
    event.preventDefault();
    close();
    return;
  }
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (event.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % items.length;
  else if (event.key === "ArrowUp") next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  else return;
  event.preventDefault();
  items[next].focus({ preventScroll: true });
}

export interface MenuProps extends Omit<PopoverProps, "focus" | "onClose"> {
  onClose: () => void;
}

/** A menu in its own layer: it takes focus on its first item and answers the arrow keys. */
export function Menu({ onClose, onKeyDown, ...rest }: MenuProps) {
  return (
    <Popover
      role="menu"
      {...rest}
      focus="menu"
      onClose={onClose}
      onKeyDown={(event) => {
        onKeyDown?.(event);
        if (!event.defaultPrevented) menuKeys(event, onClose);
      }}
    />
  );
}
