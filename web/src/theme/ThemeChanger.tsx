import { useEffect, useState, useSyncExternalStore } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { Theme } from "../preferences/preferences";
import { usePreferences } from "../preferences/usePreferences";
import { APPEARANCE_CHANGED_EVENT, effectiveTheme, nextTheme, readStoredTheme, themeFrom, THEME_STORAGE_KEY } from "./theme";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function localStorageOrUndefined(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function subscribeSystemScheme(callback: () => void): () => void {
  const query = window.matchMedia?.(DARK_QUERY);
  query?.addEventListener("change", callback);
  return () => query?.removeEventListener("change", callback);
}

const systemPrefersDark = () => window.matchMedia?.(DARK_QUERY).matches ?? false;

/**
 * Applies the theme to the document and, unless hidden, shows the button
 * that cycles it. Every window mounts one so its theme follows the others.
 */
export function ThemeChanger({ hidden = false }: { hidden?: boolean }) {
  const { t } = useLanguage();
  const { values, update } = usePreferences();
  const [theme, setTheme] = useState<Theme>(() => readStoredTheme(localStorageOrUndefined()));
  const [mounted, setMounted] = useState(false);
  const dark = useSyncExternalStore(subscribeSystemScheme, systemPrefersDark);

  useEffect(() => {
    setMounted(true);
    const onStorage = (event: StorageEvent) => {
      if (event.key === THEME_STORAGE_KEY) setTheme(themeFrom(event.newValue));
    };
    const onAppearance = (event: Event) => setTheme(themeFrom((event as CustomEvent).detail));
    window.addEventListener("storage", onStorage);
    window.addEventListener(APPEARANCE_CHANGED_EVENT, onAppearance);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener(APPEARANCE_CHANGED_EVENT, onAppearance);
    };
  }, []);

  useEffect(() => {
    if (values.theme) setTheme(values.theme);
  }, [values.theme]);

  const shown = effectiveTheme(theme, dark);
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", shown);
  }, [shown]);

  if (hidden) return null;
  if (!mounted) return <span className="theme-changer-placeholder inline-block h-8 w-8" aria-hidden="true" />;

  const cycle = () => {
    const next = nextTheme(theme);
    setTheme(next);
    try {
      localStorageOrUndefined()?.setItem(THEME_STORAGE_KEY, next);
    } catch {
      // the preference below still keeps it
    }
    window.dispatchEvent(new CustomEvent(APPEARANCE_CHANGED_EVENT, { detail: next }));
    void update("theme", next);
  };

  return (
    <button
      type="button"
      className="theme-changer btn btn-ghost btn-circle btn-sm relative"
      aria-label={t("Change appearance")}
      title={t("Change appearance")}
      data-theme-choice={theme}
      onClick={cycle}
    >
      {shown === "light" ? <SunIcon /> : <MoonIcon />}
      {theme === "system" && (
        <span className="absolute right-1 top-1 h-1.5 w-1.5 rounded-full bg-current" aria-hidden="true" />
      )}
    </button>
  );
}

function SunIcon() {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <circle cx="12" cy="12" r="4" />
      <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
    </svg>
  );
}

function MoonIcon() {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round">
      <path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z" />
    </svg>
  );
}
