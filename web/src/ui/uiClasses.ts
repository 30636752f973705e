// Shared class strings by role; screens combine them with the colour utilities.

export const BUTTON_CLASS =
  "inline-flex items-center gap-1.5 px-3 py-1 text-sm font-medium text-ink border border-line-strong rounded-md bg-transparent hover:bg-surface-2 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent";

export const PASS_LOOK =
  "border border-pass/55 bg-pass/4 font-mono text-[13px] font-medium text-pass tracking-[-0.01em] hover:bg-pass-soft disabled:opacity-45";

export const PASS_BUTTON_CLASS = `inline-flex items-center gap-1.5 px-3 py-1 rounded-md ${PASS_LOOK} disabled:cursor-not-allowed`;

export const SAP_BUTTON_CLASS =
  "inline-flex items-center gap-1.5 px-3 py-1 text-sm font-medium rounded-md bg-sap text-on-sap border border-transparent hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-50";

export const GHOST_BUTTON_CLASS =
  "inline-flex items-center gap-1.5 px-2 py-0.5 text-xs text-ink-2 rounded-md border-0 bg-transparent hover:bg-surface-2 hover:text-ink disabled:cursor-not-allowed disabled:opacity-50";

export const INPUT_CLASS =
  "rounded-none border-0 border-b border-line-strong bg-transparent px-0 py-1 text-sm text-ink placeholder:text-ink-3 focus:border-branch focus:outline-none";

export const BORDER_TOP_CLASS = "border-t border-line";

export const CARD_CLASS = "border border-line-strong rounded-lg bg-surface";

export const ALERT_CLASS = "bg-sap-soft text-sm text-sap rounded-md px-3 py-2";

export const NOTE_CLASS = "bg-branch-soft text-sm text-ink rounded-md px-3 py-2";

// The root of a screen that scrolls itself. Positioned, so that what it places absolutely (a screen-reader
// label, say) scrolls with it instead of stretching the main area into a second scroller around it.
export const SCREEN_SCROLL_CLASS = "relative h-full overflow-auto";

export const PAGE_TITLE_CLASS = "text-[22px] font-semibold tracking-[-0.015em]";

export const SECTION_TITLE_CLASS = "text-[15px] font-semibold";

export const KICKER_CLASS = "text-xs font-medium uppercase text-ink-3 tracking-wider";

export const MONO_CLASS = "font-mono text-[13px]";

export const TAG_CLASS = "inline-flex items-center rounded-sm px-1.5 py-px text-xs font-medium";

export const PILL_CLASS = "pill inline-flex items-center gap-1.5 text-xs font-medium";
