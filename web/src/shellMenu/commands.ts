// The page's calls of the shell-menu commands: build and install the menus,
// read their status, and open the set-up window.
import { invoke } from "../bridge";
import { getInstalledTools, getUserOs } from "../tools/tools";
import { buildShellMenu, type MenuLabels, type ShellMenu } from "./build";
import { applyMenuSwitch, applyMenuVisibility, type ShellMenuStatus } from "./menuVisibility";
import { readSetting, RIGHT_CLICK_VISIBILITY_KEY, settingsStore } from "./preferences";

export async function prepareShellMenu(labels: MenuLabels, ignoreVisibility = false): Promise<ShellMenu> {
  const [installedTools, platform] = await Promise.all([getInstalledTools(false), getUserOs()]);
  const menu = buildShellMenu({ labels, installedTools, platform, compressEnabled: true });
  if (ignoreVisibility) return menu;
  return applyMenuVisibility(menu, await settingsStore().get(RIGHT_CLICK_VISIBILITY_KEY));
}

/** The native status after installing the menus (never `switchedOff`). */
export async function ensureShellMenu(labels: MenuLabels, interactive = false): Promise<ShellMenuStatus> {
  const menu = await prepareShellMenu(labels);
  return invoke<ShellMenuStatus>("ensure_shell_menu", { menu, interactive });
}

export async function getShellMenuStatus(): Promise<ShellMenuStatus> {
  const [status, visibility] = await Promise.all([invoke<ShellMenuStatus>("shell_menu_status"), readSetting(RIGHT_CLICK_VISIBILITY_KEY)]);
  return applyMenuSwitch(status, visibility);
}

export const openShellMenuRepair = (): Promise<void> => invoke("open_shell_menu_repair").then(() => undefined);

/** The failure's message, or its text. */
export const failureText = (error: unknown): string =>
  error && typeof (error as { message?: unknown }).message === "string" ? (error as Error).message : String(error);
