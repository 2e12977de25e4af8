// The theme: "light", "dark" or "system", kept in the page's local
// storage and in the preference "theme". No React here.

import type { Theme } from "../preferences/preferences";

export const THEME_STORAGE_KEY = "theme";
/** Page-internal notification of a theme chosen in this page; its detail is the theme. */
export const APPEARANCE_CHANGED_EVENT = "appearance-changed";

const CYCLE: readonly Theme[] = ["light", "dark", "system"];

export function isTheme(value: unknown): value is Theme {
  return CYCLE.includes(value as Theme);
}

/** light → dark → system → light. */
export function nextTheme(theme: Theme): Theme {
  return CYCLE[(CYCLE.indexOf(theme) + 1) % CYCLE.length];
}

/** What the root element's `data-theme` gets. */
export function effectiveTheme(theme: Theme, systemPrefersDark: boolean): "light" | "dark" {
  if (theme === "system") return systemPrefersDark ? "dark" : "light";
  return theme;
}

/** A stored or notified value as a theme; empty, unknown or unreadable means "system". */
export function themeFrom(value: unknown): Theme {
  return isTheme(value) ? value : "system";
}

export function readStoredTheme(storage: Pick<Storage, "getItem"> | undefined): Theme {
  try {
    return themeFrom(storage?.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system";
  }
}
