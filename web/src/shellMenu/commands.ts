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

/** The view state a connect request drives; `alive` false drops late answers. */
export interface ConnectView {
  alive: () => boolean;
  setBusy: (busy: boolean) => void;
  setError: (error: string) => void;
  setStatus: (status: ShellMenuStatus) => void;
}

/** Busy while it runs; stores the status of an interactive ensure, or the failure's text. */
export async function connectShellMenu(labels: MenuLabels, view: ConnectView): Promise<void> {
  view.setBusy(true);
  view.setError("");
  try {
    const next = await ensureShellMenu(labels, true);
    if (view.alive()) view.setStatus(next);
  } catch (failure) {
    if (view.alive()) view.setError(failureText(failure));
  } finally {
    if (view.alive()) view.setBusy(false);
  }
}
