// Every window loads the same page; its label picks the interface.

export type WindowInterface = "RightClickApp" | "UpdateApp" | "QuickApp" | "SetupApp" | "SettingsApp" | "LogApp" | "App";

// The native core names its worker windows by the same rule (src/shell/window_roles.cpp, is_worker).
const WORKER_LABEL = /^quick(-job-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})?$/;

/** "quick", or "quick-job-" followed by a hyphenated lower-case UUID. */
export function isWorkerLabel(label: string): boolean {
  return WORKER_LABEL.test(label);
}

const ROUTES: ReadonlyArray<{ matches: (label: string) => boolean; mount: WindowInterface }> = [
  { matches: (l) => l === "right-click-setup", mount: "RightClickApp" },
  { matches: (l) => l === "update", mount: "UpdateApp" },
  { matches: isWorkerLabel, mount: "QuickApp" },
  { matches: (l) => l === "tool-setup", mount: "SetupApp" },
  { matches: (l) => l === "settings", mount: "SettingsApp" },
  { matches: (l) => l === "log", mount: "LogApp" },
];

/** The interface for a window label; any label not listed gets the main window's. */
export function routeWindow(label: string): WindowInterface {
  return ROUTES.find((r) => r.matches(label))?.mount ?? "App";
}
