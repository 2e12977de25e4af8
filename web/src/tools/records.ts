// The tool manager's records as the native core sends them (tools_overview,
// the install events, choose_tool_location). Field names are the JSON keys.

export interface DetectedTool {
  path: string; // absolute path, a bare name found on PATH, or "flatpak"
  version: string;
  source: string; // "custom", "managed", "bundle" or "system"
}

export interface ToolInfo {
  id: string;
  name: string;
  installed: boolean;
  detected: DetectedTool | null;
  bundleVersion: string | null;
  downloadSize: number | null;
  license: string | null;
  homepage: string | null;
  origin: string | null;
  installable: boolean;
  updateAvailable: boolean;
  notes: string;
  severity: string;
}

export interface InstallProgress {
  tool: string;
  index: number;
  total: number;
  phase: string; // downloading, verifying, installing, checking, done, failed, cancelled
  received: number;
  size: number;
  message: string; // the failure sentence in "failed" and "cancelled"
  overallPercent: number;
}

export interface InstallFailure {
  tool: string;
  error: string; // exactly "cancelled" when the user cancelled
}

export interface InstallState {
  running: boolean;
  queue: string[];
  overallPercent: number;
  current: InstallProgress | null;
  completed: string[];
  failed: InstallFailure[];
}

export interface ToolsOverview {
  platform: string | null;
  bundle: string | null;
  bundleError: string | null;
  releaseUrl: string | null;
  sourcesUrl: string | null;
  tools: ToolInfo[];
  install: InstallState;
}

export const TOOL_EVENTS = {
  detectionProgress: "tools://detection-progress",
  installProgress: "tools://install-progress",
  installFinished: "tools://install-finished",
  changed: "tools://changed",
  catalogueChanged: "tools://catalogue-changed",
  setupClosed: "tools://setup-closed",
} as const;
