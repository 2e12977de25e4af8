// The interface languages and how a preference, a host locale and the
// device's languages resolve to one of them. No React here.

export const SUPPORTED_LANGUAGES = [
  { code: "en", name: "English" },
  { code: "de", name: "Deutsch" },
  { code: "es", name: "Español" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "fr", name: "Français" },
  { code: "it", name: "Italiano" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "zh-Hant", name: "繁體中文" },
  { code: "zh-Hans", name: "简体中文" },
] as const;

export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number]["code"];
export type LanguagePreference = "system" | LanguageCode;

export const LANGUAGE_STORAGE_KEY = "morvane.language";
export const LANGUAGE_STORE_FILE = "language.json";
export const LANGUAGE_STORE_KEY = "preference";

// Languages whose code is their bare first subtag.
const PLAIN_CODES: ReadonlySet<string> = new Set(["en", "de", "es", "fr", "it", "ja", "ko"]);
const TRADITIONAL_REGIONS: ReadonlySet<string> = new Set(["tw", "hk", "mo"]);

/** The supported code a locale text names, or undefined (also for non-text values). */
export function normalizeLanguage(value: unknown): LanguageCode | undefined {
  if (typeof value !== "string") return undefined;
  const [first, ...rest] = value.trim().replace(/_/g, "-").toLowerCase().split("-");
  if (first === "zh") {
    if (rest.includes("hant")) return "zh-Hant";
    if (rest.includes("hans")) return "zh-Hans";
    if (rest.some((part) => TRADITIONAL_REGIONS.has(part))) return "zh-Hant";
    return "zh-Hans";
  }
  if (first === "pt") return "pt-BR";
  return PLAIN_CODES.has(first) ? (first as LanguageCode) : undefined;
}

/** "system", or the code the value normalises to; "system" for anything unknown. */
export function normalizePreference(value: unknown): LanguagePreference {
  if (value === "system") return "system";
  return normalizeLanguage(value) ?? "system";
}

export interface LanguageSources {
  preference: LanguagePreference;
  hostLocale?: string; // handed in by an embedding page; the desktop windows pass none
  deviceLanguages: readonly string[];
}

/** The first source that names a supported language wins; "en" when none does. */
export function resolveLanguage({ preference, hostLocale, deviceLanguages }: LanguageSources): LanguageCode {
  const candidates = [preference === "system" ? undefined : preference, hostLocale, ...deviceLanguages];
  for (const candidate of candidates) {
    const code = normalizeLanguage(candidate);
    if (code) return code;
  }
  return "en";
}
