// Shortcut names as the platform's users write them: "Ctrl+S" on Linux and Windows, "⌘S" on a Mac.

export const IS_MAC = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

const MAC_SYMBOLS: Record<string, string> = { Mod: "⌘", Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Enter: "↵" };

/**
 * Names a shortcut written with "Mod" for the platform's command key (Cmd on a Mac, Ctrl elsewhere):
 * `shortcutName("Mod+Enter")` is "Ctrl+Enter" off a Mac and "⌘↵" on one.
 */
export function shortcutName(keys: string, mac = IS_MAC): string {
  const parts = keys.split("+");
  if (mac) return parts.map((part) => MAC_SYMBOLS[part] ?? part).join("");
  return parts.map((part) => (part === "Mod" ? "Ctrl" : part)).join("+");
}
