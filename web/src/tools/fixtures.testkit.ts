// Overview records for page tests, built the way the native core fills them.
import { TOOL_IDS } from "../catalogue/toolRequirements";
import type { InstallState, ToolInfo, ToolsOverview } from "./records";

const NAMES: Record<string, string> = { ffmpeg: "FFmpeg", magick: "ImageMagick", pandoc: "Pandoc", libreoffice: "LibreOffice", tex: "TeX (LaTeX)" };

export const idleInstall = (): InstallState => ({ running: false, queue: [], overallPercent: 0, current: null, completed: [], failed: [] });

export function toolRow(id: string, over: Partial<ToolInfo> = {}): ToolInfo {
  return {
    id,
    name: NAMES[id] ?? id,
    installed: false,
    detected: null,
    bundleVersion: "1.0",
    downloadSize: 10 * 1048576,
    license: null,
    homepage: null,
    origin: null,
    installable: true,
    updateAvailable: false,
    notes: "",
    severity: "",
    ...over,
    ...(over.installed && over.detected === undefined ? { detected: { path: `/usr/bin/${id}`, version: "1", source: "system" } } : {}),
  };
}

/** Every tool missing and installable unless `rows` says otherwise. */
export function overviewOf(rows: Record<string, Partial<ToolInfo>> = {}, over: Partial<ToolsOverview> = {}): ToolsOverview {
  return {
    platform: "linux_x86_64",
    bundle: "test",
    bundleError: null,
    releaseUrl: null,
    sourcesUrl: null,
    tools: TOOL_IDS.map((id) => toolRow(id, rows[id])),
    install: idleInstall(),
    ...over,
  };
}

export const installed = (...ids: string[]): Record<string, Partial<ToolInfo>> =>
  Object.fromEntries(ids.map((id) => [id, { installed: true }]));
