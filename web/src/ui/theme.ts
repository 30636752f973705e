import { readStored, removeStored, writeStored } from "../core/storage";

export type Theme = "system" | "light" | "dark";

export const THEME_KEY = "vostrel.theme";

export function readTheme(): Theme {
  const stored = readStored(THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

export function storeTheme(theme: Theme): void {
  if (theme === "system") removeStored(THEME_KEY);
  else writeStored(THEME_KEY, theme);
}

export const THEME_CYCLE: Record<Theme, Theme> = { system: "light", light: "dark", dark: "system" };

export const THEME_LOOKS: Record<Theme, { label: string; glyph: string; word: string }> = {
  system: { label: "System theme", glyph: "◐", word: "Auto" },
  light: { label: "Light theme", glyph: "○", word: "Light" },
  dark: { label: "Dark theme", glyph: "●", word: "Dark" },
};
