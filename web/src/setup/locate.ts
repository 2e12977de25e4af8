// Pointing the program at a tool that is already on the computer.
import { invoke } from "../bridge";
import type { DetectedTool } from "../tools/records";

/** "/usr/bin/x", "C:/x" or "\\\\server\\x"; a bare name found on PATH is not. */
export function isAbsoluteToolPath(path: string | null | undefined): path is string {
  return typeof path === "string" && (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\"));
}

/** The store key that shows the tool's location; what runs is recorded natively. */
export const installLocationKey = (tool: string) => `${tool}_install_location`;

/**
 * The native side opens the chooser, checks the picked program and records
 * it as the tool's location; null when the dialog was cancelled. Rejects with
 * the failing step's text; nothing is recorded when the check fails.
 */
export async function locateTool(tool: string, title: string, currentPath?: string | null): Promise<DetectedTool | null> {
  return invoke<DetectedTool | null>("choose_tool_location", { tool, title, ...(isAbsoluteToolPath(currentPath) ? { defaultPath: currentPath } : {}) });
}
