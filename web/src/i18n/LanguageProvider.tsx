import {
  cloneElement,
  createContext,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { desktopLanguageEnvironment } from "./environment";
import { LanguageController, type LanguageEnvironment } from "./languageController";
import type { LanguageCode, LanguagePreference } from "./languages";
import { translatePieces, translateText, type TranslationValues } from "./translate";

export interface LanguageContextValue {
  locale: LanguageCode;
  preference: LanguagePreference;
  chooseLanguage: (preference: string) => void;
  flushLanguage: () => Promise<void>;
  t: (key: string, values?: TranslationValues) => string;
  tr: (key: string, values?: TranslationValues) => ReactNode[];
  saveError: boolean;
  ready: boolean;
  registerDialogSelector: () => () => void;
  dialogSelectorCount: number;
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function useLanguage(): LanguageContextValue {
  const context = useContext(LanguageContext);
  if (!context) throw new Error("Converter UI requires LanguageProvider");
  return context;
}

interface LanguageProviderProps {
  children?: ReactNode;
  hostLocale?: string;
  embedded?: boolean;
  /** Where the preference comes from; the desktop program's own sources by default. */
  environment?: LanguageEnvironment;
}

export function LanguageProvider({ children, hostLocale, embedded = false, environment }: LanguageProviderProps) {
  const [controller] = useState(
    () => new LanguageController({ ...(environment ?? desktopLanguageEnvironment()), hostLocale }),
  );
  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);

  const { locale, preference, saveError, ready } = useSyncExternalStore(controller.subscribe, controller.snapshot);

  // Translators obtained earlier still use the current language.
  const localeRef = useRef(locale);
  localeRef.current = locale;
  const t = useCallback(
    (key: string, values?: TranslationValues) => translateText(localeRef.current, key, values),
    // A new identity per language, so memoised texts are recomputed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [locale],
  );
  const tr = useCallback(
    (key: string, values?: TranslationValues) =>
      translatePieces<ReactNode>(localeRef.current, key, values, (value, name, index) =>
        isValidElement(value) ? cloneElement(value, { key: value.key ?? `${name}-${index}` }) : String(value),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [locale],
  );

  const [dialogSelectorCount, setDialogSelectorCount] = useState(0);
  const registerDialogSelector = useCallback(() => {
    setDialogSelectorCount((n) => n + 1);
    let registered = true;
    return () => {
      if (!registered) return;
      registered = false;
      setDialogSelectorCount((n) => n - 1);
    };
  }, []);

  useLayoutEffect(() => {
    if (embedded) return;
    const root = document.documentElement;
    const previous = root.getAttribute("lang");
    root.setAttribute("lang", locale);
    return () => {
      if (previous === null) root.removeAttribute("lang");
      else root.setAttribute("lang", previous);
    };
  }, [embedded, locale]);

  const value = useMemo<LanguageContextValue>(
    () => ({
      locale,
      preference,
      chooseLanguage: (next) => controller.choose(next),
      flushLanguage: () => controller.flush(),
      t,
      tr,
      saveError,
      ready,
      registerDialogSelector,
      dialogSelectorCount,
    }),
    [controller, locale, preference, t, tr, saveError, ready, registerDialogSelector, dialogSelectorCount],
  );

  return (
    <LanguageContext.Provider value={value}>
      <section lang={locale} data-converter-language={locale}>
        {children}
      </section>
    </LanguageContext.Provider>
  );
}
