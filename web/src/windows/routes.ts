// Every window loads the same page; its label picks the interface.

export type WindowInterface = "RightClickApp" | "UpdateApp" | "QuickApp" | "SetupApp" | "SettingsApp" | "LogApp" | "App";

const ROUTES: ReadonlyArray<{ matches: (label: string) => boolean; mount: WindowInterface }> = [
  { matches: (l) => l === "right-click-setup", mount: "RightClickApp" },
  { matches: (l) => l === "update", mount: "UpdateApp" },
  { matches: (l) => l === "quick" || l.startsWith("quick-job-"), mount: "QuickApp" },
  { matches: (l) => l === "tool-setup", mount: "SetupApp" },
  { matches: (l) => l === "settings", mount: "SettingsApp" },
  { matches: (l) => l === "log", mount: "LogApp" },
];

/** The interface for a window label; any label not listed gets the main window's. */
export function routeWindow(label: string): WindowInterface {
  return ROUTES.find((r) => r.matches(label))?.mount ?? "App";
}
