// The right-click preferences in settings.json and the pure rules that
// decide which menu actions are on.
import { StoreClient } from "../bridge/store";
import { SETTINGS_STORE_FILE } from "../preferences/preferences";

export const RIGHT_CLICK_VISIBILITY_KEY = "right_click_visibility";
export const RIGHT_CLICK_NOTIFICATIONS_KEY = "right_click_notifications";
export const RIGHT_CLICK_REVEAL_KEY = "right_click_reveal";

export interface MenuActions {
  convert: boolean;
  compress: boolean;
  trim: boolean;
  crop: boolean;
}

/** As stored: a plain object, not wrapped in {value}; a missing or non-false field counts as true. */
export type RightClickVisibility = Partial<MenuActions & { shown: boolean }>;

export const DEFAULT_MENU_VISIBILITY: Readonly<MenuActions> = Object.freeze({ convert: true, compress: true, trim: true, crop: true });

const field = (visibility: unknown, key: string): boolean =>
  !(visibility && typeof visibility === "object" && (visibility as Record<string, unknown>)[key] === false);

export function normalizeMenuVisibility(visibility?: unknown): MenuActions {
  return {
    convert: field(visibility, "convert"),
    compress: field(visibility, "compress"),
    trim: field(visibility, "trim"),
    crop: field(visibility, "crop"),
  };
}

export const isShellMenuShown = (visibility?: unknown): boolean => field(visibility, "shown");

/**
 * Shown with an action this platform's menus can hold. Crop and trim have no
 * entries in the generated menus here, so with only those on the menus would
 * be empty: that counts as switched off.
 */
export function isShellMenuVisible(visibility?: unknown): boolean {
  const actions = normalizeMenuVisibility(visibility);
  return isShellMenuShown(visibility) && (actions.convert || actions.compress);
}

/** A boolean as stored, or the {value} of a stored object when boolean; else the key's default. */
export function rightClickPreferenceValue(key: string, stored: unknown): boolean {
  if (typeof stored === "boolean") return stored;
  const value = stored && typeof stored === "object" ? (stored as { value?: unknown }).value : undefined;
  if (typeof value === "boolean") return value;
  return key === RIGHT_CLICK_REVEAL_KEY;
}

const settings = new StoreClient(SETTINGS_STORE_FILE);

/** The stored value of a settings.json key; a failed read counts as no value. */
export async function readSetting(key: string): Promise<unknown> {
  try {
    return await settings.get(key);
  } catch {
    return undefined;
  }
}

export async function readRightClickPreference(key: string): Promise<boolean> {
  return rightClickPreferenceValue(key, await readSetting(key));
}

export const settingsStore = (): StoreClient => settings;
