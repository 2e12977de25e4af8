// The entry through which a right-click job asks the user for its edit.
// Loaded on demand, so workers whose jobs need no edit never load it.
import type { QuickEditResult, QuickEditorLabels } from "./portableQuickEdit";
import type { DefaultArgsFor } from "./runner";
import type { QuickJob } from "./types";

/** The user's choice for the job's files, or null when the user cancelled. */
export async function chooseQuickEditWithPreview(
  job: QuickJob,
  labels: QuickEditorLabels,
  defaultArgsFor: DefaultArgsFor,
): Promise<QuickEditResult | null> {
  // The worker window's own editor answers on this platform.
  const { choosePortableQuickEdit } = await import("./portableQuickEdit");
  return choosePortableQuickEdit(job, labels, defaultArgsFor);
}
