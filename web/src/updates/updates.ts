// The updater's commands as the settings and the main window call them.
import { errorText, invoke } from "../bridge";
import type { UpdateSnapshot } from "./updateState";

export interface UpdateCheckAnswer {
  updateAvailable: boolean;
  latestVersion: string | null;
  currentVersion: string;
}

/** One check; rejects with the command's sentence. */
export async function checkForUpdates(force = false): Promise<UpdateCheckAnswer> {
  const snapshot = await invoke<UpdateSnapshot>("check_for_updates", { force }).catch((error) => {
    throw errorText(error);
  });
  return {
    updateAvailable: snapshot.phase === "available",
    latestVersion: snapshot.latestVersion ?? null,
    currentVersion: snapshot.currentVersion,
  };
}

/** Opens (or brings forward) the update window and forces a check there. */
export async function openUpdateWindow(): Promise<void> {
  await invoke("open_update_window", { manual: true }).catch((error) => {
    throw errorText(error);
  });
}

/** When the main window may put its update request through. */
export interface NudgeConditions {
  requested: boolean; // the start-up check found an update
  setupChecked: boolean; // the start-up check for a needed tool setup has finished
  setupRequired: boolean; // that check found tool setup required at this start
  setupOpen: boolean; // the tool-setup window is showing
  welcomeShowing: boolean;
}

export function mayOpenUpdateWindow(c: NudgeConditions): boolean {
  return c.requested && c.setupChecked && !c.setupRequired && !c.setupOpen && !c.welcomeShowing;
}
