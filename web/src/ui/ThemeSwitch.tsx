import { useEffect, useState } from "react";
import { THEME_CYCLE, THEME_LOOKS, applyTheme, readTheme, storeTheme, type Theme } from "./theme";
import { GHOST_BUTTON_CLASS } from "./uiClasses";

export function ThemeSwitch({ className = "" }: { className?: string }) {
  const [theme, setTheme] = useState<Theme>(readTheme);
  useEffect(() => {
    applyTheme(theme);
    storeTheme(theme);
  }, [theme]);
  const look = THEME_LOOKS[theme];
  const next = THEME_LOOKS[THEME_CYCLE[theme]].label.toLowerCase();
  return (
    <button
      type="button"
      className={`${GHOST_BUTTON_CLASS} ${className}`.trim()}
      title={`${look.label}. Switch to ${next}.`}
      aria-label={`${look.label}; switch to ${next}`}
      onClick={() => setTheme(THEME_CYCLE[theme])}
    >
      <span aria-hidden="true">{look.glyph}</span>
      <span>{look.word}</span>
    </button>
  );
}
