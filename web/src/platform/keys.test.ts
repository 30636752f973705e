import { describe, expect, it } from "vitest";
import { shortcutName } from "./keys";

describe("shortcutName", () => {
  it.each([
    ["Mod+Enter", "Ctrl+Enter", "⌘↵"],
    ["Mod+S", "Ctrl+S", "⌘S"],
    ["Mod+N", "Ctrl+N", "⌘N"],
    ["Mod+1…9", "Ctrl+1…9", "⌘1…9"],
    ["Mod+4", "Ctrl+4", "⌘4"],
    // The terminal panel's key is Ctrl on every platform, a Mac included.
    ["Ctrl+`", "Ctrl+`", "⌃`"],
  ])("%s is %s off a Mac and %s on one", (keys, other, mac) => {
    expect(shortcutName(keys, false)).toBe(other);
    expect(shortcutName(keys, true)).toBe(mac);
  });
});
