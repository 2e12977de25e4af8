// What the user's menu switches leave in the catalogue and in the status.
import type { ShellMenu } from "./build";
import { isShellMenuShown, isShellMenuVisible, normalizeMenuVisibility } from "./preferences";

/** The status the native side answers; the page adds `switchedOff`. */
export interface ShellMenuStatus {
  platform: string;
  supported: boolean;
  enabled: boolean;
  reason: string | null;
  switchedOff?: boolean;
}

export function applyMenuVisibility(menu: ShellMenu, visibility: unknown): ShellMenu {
  const shown = isShellMenuShown(visibility);
  const on = normalizeMenuVisibility(visibility);
  const convert = shown && on.convert;
  const compress = shown && on.compress;
  return {
    ...menu,
    targets: convert ? menu.targets : Object.fromEntries(Object.keys(menu.targets).map((source) => [source, []])),
    popular: convert ? menu.popular : {},
    compressEnabled: compress && menu.compressEnabled,
    compress: compress ? menu.compress : [],
    trim: shown && on.trim ? menu.trim : [],
    crop: shown && on.crop ? menu.crop : [],
  };
}

export function applyMenuSwitch(status: ShellMenuStatus, visibility: unknown): ShellMenuStatus {
  return isShellMenuVisible(visibility) ? status : { ...status, switchedOff: true };
}
