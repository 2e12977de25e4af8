import { useEffect } from "react";
import { listen } from "../bridge";
import { TOOL_EVENTS } from "../tools/records";
import { ensureShellMenu, getShellMenuStatus, openShellMenuRepair } from "./commands";
import { createShellMenuNudge } from "./nudge";
import { useShellMenuLabels } from "./useShellMenuLabels";

export const NUDGE_REFRESH_MS = 60000;

/**
 * The main window's care of the menus: installs them at start and whenever
 * the tools change, and opens the set-up window when they are disconnected.
 * Failures are only logged.
 */
export function useShellMenuNudge(): void {
  const labels = useShellMenuLabels();
  const labelsText = JSON.stringify(labels);
  useEffect(() => {
    const menuLabels = JSON.parse(labelsText);
    const nudge = createShellMenuNudge({ check: getShellMenuStatus, notify: () => openShellMenuRepair() });
    const log = (error: unknown) => console.error("Right-click menu:", error);
    // A check made while menus are being installed (a focus at start, when
    // none are there yet) would find them missing and open the window for nothing.
    let installing: Promise<unknown> = Promise.resolve();
    const refresh = () => installing.then(() => nudge.refresh()).catch(log);
    const ensure = () => {
      const run = ensureShellMenu(menuLabels).catch(log);
      installing = run;
      return run.then(refresh);
    };
    void ensure();
    let unlisten: (() => void) | null = null;
    let alive = true;
    void listen(TOOL_EVENTS.changed, () => void ensure()).then((stop) => (alive ? (unlisten = stop) : stop()));
    window.addEventListener("focus", refresh);
    const timer = setInterval(refresh, NUDGE_REFRESH_MS);
    return () => {
      alive = false;
      nudge.stop();
      unlisten?.();
      window.removeEventListener("focus", refresh);
      clearInterval(timer);
    };
    // The labels as text: a new object with the same texts restarts nothing.
  }, [labelsText]);
}
