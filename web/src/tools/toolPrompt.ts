// What the install prompt offers for the tools one conversion lacks.
import type { InstallState, ToolInfo, ToolsOverview } from "./records";
import { toolLabel } from "./toolLabels";

export interface PromptPlan {
  rows: Array<Pick<ToolInfo, "id" | "installable"> & Partial<ToolInfo>>;
  /** Installable and not installed: what "Add" installs. */
  installable: string[];
  /** Some tool is neither installable nor installed. */
  manual: boolean;
  /** Bytes; unknown sizes count 0. */
  size: number;
  allInstalled: boolean;
}

export function promptPlan(tools: readonly string[], overview: ToolsOverview | null): PromptPlan {
  const rows: PromptPlan["rows"] = tools.map((id) => overview?.tools.find((tool) => tool.id === id) ?? { id, installable: false });
  return {
    rows,
    installable: rows.filter((row) => row.installable && !row.installed).map((row) => row.id),
    manual: rows.some((row) => !row.installable && !row.installed),
    size: rows.reduce((sum, row) => sum + (row.downloadSize ?? 0), 0),
    allInstalled: overview !== null && rows.every((row) => row.installed === true),
  };
}

/** One line per failure of a tool of the prompt: "FFmpeg: the error". */
export function promptFailureLines(tools: readonly string[], finished: InstallState): string[] {
  return finished.failed.filter((f) => tools.includes(f.tool)).map((f) => `${toolLabel(f.tool).program}: ${f.error}`);
}
