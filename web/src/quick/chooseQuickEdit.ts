// Where a crop, trim or video-to-GIF job asks the user for its edit.
import type { DefaultArgsFor } from "./runner";
import type { QuickJob, QuickMediaEdit } from "./types";

export interface QuickEditResult {
  strength?: number;
  edits?: Record<string, QuickMediaEdit>;
  compressionArgs?: Record<string, string[]>;
  previews?: Map<string, unknown>;
}

/**
 * The user's edit for these files, or null when there is none (cancelled or
 * closed). The worker window's editor replaces this answer; until it exists
 * every such job ends here as "no edit".
 */
export async function chooseQuickEdit(_job: QuickJob, _defaultArgsFor: DefaultArgsFor): Promise<QuickEditResult | null> {
  return null;
}
