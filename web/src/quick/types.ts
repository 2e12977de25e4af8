// The right-click worker's records: a job as the native queue hands it over,
// and what the page adds to its action while it plans and edits.
import type { MediaEdit } from "../conversion/edits";
import type { GifSettings } from "../preview/gifEdit";

export type QuickAction =
  | { action: "convert"; format: string }
  | { action: "compress"; preset: "balanced" | "smallest" }
  | { action: "crop" }
  | { action: "trim" }
  | { action: "open" };

/** A per-file edit as the editors produce it (the GIF settings only for video-to-GIF jobs). */
export type QuickMediaEdit = MediaEdit & { gif?: GifSettings };

/** Page-side fields an action may carry once planned or edited; never sent to the native side. */
export interface QuickActionExtras {
  edits?: Record<string, QuickMediaEdit>;
  edit?: QuickMediaEdit;
  compressionArgs?: Record<string, string[]>;
  extraArgs?: Record<string, string[]>;
  strength?: number;
}

export type PlannedAction = QuickAction & QuickActionExtras;

export interface QuickJob {
  id: string;
  action: PlannedAction;
  files: string[];
}

export interface QuickItem {
  path: string;
  inputFormat: string;
  target: string;
  compress: boolean;
  /** Present only for crop and trim: true while no edit is known for the file. */
  needsEdit?: boolean;
  extraArgs: string[];
}

export type SkipReason = "not-compressible" | "unsupported";

export interface QuickJobPlan {
  items: QuickItem[];
  skipped: { path: string; reason: SkipReason }[];
}

export interface ReservedOutput {
  path: string;
  folder: boolean;
}

export interface QuickItemResult {
  path: string;
  status: "done" | "already-small" | "failed";
  savedPaths?: string[];
  folder?: string | null;
  sizes?: { before: number; after: number } | null;
  error?: string;
  missingTool?: string | null;
}

export interface QuickRunOutcome {
  cancelled: boolean;
  results: QuickItemResult[];
}

/** The reservation made for an item before the run, or why there is none. */
export type PreparedEntry = { reserved: ReservedOutput } | { error: string };
export type PreparedMap = Map<QuickItem, PreparedEntry>;

/** The file name after the last "/" or "\". */
export const quickBaseName = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
