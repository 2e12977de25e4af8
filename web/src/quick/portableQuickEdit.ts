// How the worker page asks its own window for a crop, trim or GIF edit: a
// window event that the mounted editor answers, one request at a time.
import type { DefaultArgsFor } from "./runner";
import type { QuickJob, QuickMediaEdit } from "./types";

export const PORTABLE_QUICK_EDITOR_EVENT = "mrv-portable-quick-editor";

/** Texts for a native editor; the in-page editor draws its own. */
export type QuickEditorLabels = Readonly<Record<string, string>>;

/** The user's choice; the job's action takes these fields. */
export interface QuickEditResult {
  strength: number;
  edits: Record<string, QuickMediaEdit>;
  /** Every job file, with the arguments its preview settled on (none here). */
  compressionArgs: Record<string, string[]>;
  previews: Map<string, unknown>;
}

export interface PortableEditRequest {
  /** Only the files to edit. */
  job: QuickJob;
  labels: QuickEditorLabels;
  defaultArgsFor: DefaultArgsFor;
  /** null: the user cancelled or closed the editor. */
  resolve(result: QuickEditResult | null): void;
  reject(error: unknown): void;
}

/** Settles when the editor does; rejects with the editor's failure. */
export function choosePortableQuickEdit(
  job: QuickJob,
  labels: QuickEditorLabels,
  defaultArgsFor: DefaultArgsFor,
): Promise<QuickEditResult | null> {
  return new Promise((resolve, reject) => {
    const detail: PortableEditRequest = { job, labels, defaultArgsFor, resolve, reject };
    window.dispatchEvent(new CustomEvent(PORTABLE_QUICK_EDITOR_EVENT, { detail }));
  });
}
