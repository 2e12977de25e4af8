// The language sources of a desktop window: the store file, the page's
// local storage, the system locale and the web engine's languages.

import { hasNativeChannel } from "../bridge";
import { locale as systemLocale } from "../bridge/os";
import { openStoreFile } from "../preferences/store";
import type { LanguageEnvironment } from "./languageController";

function localStorageOrUndefined(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function desktopLanguageEnvironment(): LanguageEnvironment {
  const native = hasNativeChannel();
  return {
    openStore: native ? openStoreFile : undefined,
    storage: localStorageOrUndefined(),
    browserLanguages: () =>
      navigator.languages && navigator.languages.length > 0 ? navigator.languages : [navigator.language],
    systemLocale: native ? systemLocale : undefined,
    onStorageChange: (callback) => {
      const handler = (event: StorageEvent) => callback(event.key, event.newValue);
      window.addEventListener("storage", handler);
      return () => window.removeEventListener("storage", handler);
    },
    onLanguageChange: (callback) => {
      window.addEventListener("languagechange", callback);
      return () => window.removeEventListener("languagechange", callback);
    },
  };
}
