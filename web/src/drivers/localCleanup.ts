// Removing what a local tool step made: its input copy and work folders in
// any case, its output only when the step failed, and never the user's own
// file or the path the caller asked the result to be written to.
import { host } from "../converter/host";

type Log = (line: string) => void;

export type CleanupEntry = string | { path: string; recursive?: boolean };

export interface LocalCleanupRequest {
  /** Removed in any case. */
  always?: readonly (CleanupEntry | null | undefined)[];
  /** Removed only when the step failed. */
  outputs?: readonly (CleanupEntry | null | undefined)[];
  succeeded: boolean;
  /** Never removed. */
  preserve?: readonly (string | null | undefined)[];
}

export type RemovePath = (path: string, options: { recursive: boolean }) => Promise<unknown>;

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Removes each path once (recursively when any entry asks); never fails; answers what could not be removed. */
export async function cleanupLocalTemporaryPaths(
  request: LocalCleanupRequest,
  log: Log,
  remove?: RemovePath,
): Promise<{ path: string; error: string }[]> {
  const preserved = new Set((request.preserve ?? []).filter((p): p is string => !!p));
  const wanted = new Map<string, boolean>();
  const add = (entries: LocalCleanupRequest["always"]) => {
    for (const entry of entries ?? []) {
      if (!entry) continue;
      const path = typeof entry === "string" ? entry : entry.path;
      const recursive = typeof entry === "string" ? false : !!entry.recursive;
      if (!path || preserved.has(path)) continue;
      wanted.set(path, (wanted.get(path) ?? false) || recursive);
    }
  };
  add(request.always);
  if (!request.succeeded) add(request.outputs);

  let removeOne: RemovePath;
  try {
    removeOne = remove ?? ((path, options) => host().remove(path, options));
  } catch (error) {
    log(`Warning: Could not load local temporary-file cleanup: ${describe(error)}`);
    return [...wanted.keys()].map((path) => ({ path, error: describe(error) }));
  }
  const failed: { path: string; error: string }[] = [];
  for (const [path, recursive] of wanted) {
    try {
      await removeOne(path, { recursive });
      log(`Cleaned up local temporary path: ${path}`);
    } catch (error) {
      log(`Warning: Could not clean up local temporary path ${path}: ${describe(error)}`);
      failed.push({ path, error: describe(error) });
    }
  }
  return failed;
}
