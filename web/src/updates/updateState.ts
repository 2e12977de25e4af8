// The update record as the native core publishes it, and the rules the
// update window draws it by. No React, no channel.

export type UpdatePhase = "" | "checking" | "current" | "available" | "downloading" | "verifying" | "installing" | "error";

export interface UpdateSnapshot {
  revision: number;
  phase: UpdatePhase | string;
  currentVersion: string;
  latestVersion: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  error: string | null;
}

/** What the window holds before its first read: a checking record, revision -1. */
export interface AppliedSnapshot {
  snapshot: Pick<UpdateSnapshot, "phase"> & Partial<UpdateSnapshot>;
  revision: number;
}

export const INITIAL_SNAPSHOT: AppliedSnapshot = { snapshot: { phase: "checking" }, revision: -1 };

/** Replies and events may arrive in any order: only a newer revision is taken. */
export function applySnapshot(current: AppliedSnapshot, next: UpdateSnapshot): AppliedSnapshot {
  if (typeof next?.revision !== "number" || next.revision <= current.revision) return current;
  return { snapshot: next, revision: next.revision };
}

/** An empty phase means nothing has happened yet, which windows show as checking. */
export function shownPhase(phase: string | undefined): string {
  return phase ? phase : "checking";
}

const WORKING = new Set(["checking", "downloading", "verifying", "installing"]);

export function isBusy(phase: string, running: boolean): boolean {
  return running || WORKING.has(phase);
}

const HEADINGS: Readonly<Record<string, string>> = {
  current: "You\u2019re up to date",
  checking: "Checking for updates",
  downloading: "Downloading update",
  verifying: "Verifying update",
  installing: "Installing update",
  error: "Couldn\u2019t check for updates",
};

export function headingFor(phase: string): string {
  return HEADINGS[phase] ?? "An update is ready";
}

const MB = 1_048_576;

/** The bar's numbers, or none for an indeterminate bar: a total that is not a positive size (an unknown length may come as -1) has no bar. */
export function progressOf(downloaded: number, total: number | null | undefined): { value: number; max: number } | null {
  return typeof total === "number" && total > 0 ? { value: downloaded, max: total } : null;
}

/** "10.0 / 50.0 MB" with a known total, else "3.1 MB". */
export function progressText(downloaded: number, total: number | null | undefined): string {
  const d = (downloaded / MB).toFixed(1);
  return progressOf(downloaded, total) ? `${d} / ${((total as number) / MB).toFixed(1)} MB` : `${d} MB`;
}
