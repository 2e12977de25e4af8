// Pointing the program at a tool that is already on the computer.
import { invoke } from "../bridge";
import { open } from "../bridge/dialog";
import { StoreClient } from "../bridge/store";
import type { DetectedTool } from "../tools/records";

/** "/usr/bin/x", "C:/x" or "\\\\server\\x"; a bare name found on PATH is not. */
export function isAbsoluteToolPath(path: string | null | undefined): path is string {
  return typeof path === "string" && (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\"));
}

export const installLocationKey = (tool: string) => `${tool}_install_location`;

/**
 * Asks for the tool's program, has the native side check it and stores the
 * checked path as the tool's location; null when the dialog was cancelled.
 * Rejects with the failing step's text; nothing is stored when the check fails.
 */
export async function locateTool(tool: string, title: string, currentPath?: string | null): Promise<DetectedTool | null> {
  const chosen = await open({ title, multiple: false, directory: false, ...(isAbsoluteToolPath(currentPath) ? { defaultPath: currentPath } : {}) });
  if (!chosen) return null;
  const detected = await invoke<DetectedTool>("validate_tool_path", { tool, path: chosen });
  const store = await StoreClient.load("settings.json");
  await store.set(installLocationKey(tool), { value: detected.path });
  await store.save();
  await invoke("forget_detected_tools");
  return detected;
}
