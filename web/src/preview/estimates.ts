// How long a preview's output runs once an edit is applied.
import { editedDuration, type TrimEdit } from "../conversion/edits";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Seconds of output the edit leaves; 0 when nothing bounds it. */
export function trimmedDuration(duration: number | null | undefined, edit: Partial<TrimEdit> | null | undefined): number {
  const sections = (edit?.removed?.length ?? 0) > 0 || (edit?.speeds?.length ?? 0) > 0;
  if (edit && sections) return editedDuration(edit as TrimEdit);
  const end = Math.min(finite(edit?.end) ? edit!.end! : Infinity, finite(duration) && duration > 0 ? duration : Infinity);
  const start = Math.max(0, finite(edit?.start) ? edit!.start! : 0);
  return Number.isFinite(end) ? Math.max(0, end - start) : 0;
}
