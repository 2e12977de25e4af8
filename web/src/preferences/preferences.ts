// The preference record of "settings.json", its defaults, and the
// in-memory file-size limit. Every preference is stored as {"value": v};
// a missing key, a missing `value` or a null `value` means the default.

export const SETTINGS_STORE_FILE = "settings.json";

export type Theme = "light" | "dark" | "system";

export interface Preferences {
  default_export_location: string;
  use_last_opened_location: boolean;
  auto_save_on_convert: boolean;
  max_concurrent_tasks: number;
  max_in_memory_file_size_mb: number;
  theme: Theme | null;
}

export type PreferenceKey = keyof Preferences;

export const DEFAULT_AUTO_SAVE_ON_CONVERT = true;
export const MAX_IN_MEMORY_STORE_KEY = "max_in_memory_file_size_mb";
/** Where no asynchronous lookup is possible. */
export const SYNC_FALLBACK_MB = 100;
const MEBIBYTE = 1024 * 1024;

export const DEFAULT_PREFERENCES: Readonly<Preferences> = Object.freeze({
  default_export_location: "",
  use_last_opened_location: true,
  auto_save_on_convert: DEFAULT_AUTO_SAVE_ON_CONVERT,
  max_concurrent_tasks: 3,
  max_in_memory_file_size_mb: SYNC_FALLBACK_MB,
  theme: null,
});

export const PREFERENCE_KEYS = Object.keys(DEFAULT_PREFERENCES) as readonly PreferenceKey[];

export function isPreferenceKey(key: string): key is PreferenceKey {
  return Object.prototype.hasOwnProperty.call(DEFAULT_PREFERENCES, key);
}

/** The `value` of a stored wrapper, or undefined when it means "the default". */
export function unwrapStored(stored: unknown): unknown {
  if (stored === null || typeof stored !== "object" || !("value" in stored)) return undefined;
  const value = (stored as { value: unknown }).value;
  return value === null ? undefined : value;
}

/** The platform default of the memory limit, by the OS service's platform name. */
export function platformMemoryDefaultMB(platform: string): number {
  return platform === "macos" ? 500 : SYNC_FALLBACK_MB;
}

/** A stored memory limit counts only when it is a positive finite number. */
export function memoryLimitMB(stored: unknown, platformDefault: number): number {
  const value = unwrapStored(stored);
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : platformDefault;
}

export function megabytesToBytes(megabytes: number): number {
  return megabytes * MEBIBYTE;
}
