// What the main window's settings publish to the settings window, and the
// edits that come back. The native core reads only `windowTitle`.

export interface SettingsContextProps {
  fileType?: string;
  inputFormat?: string;
  inputFormats?: readonly string[];
  outputFormat?: string;
  cropSettings?: unknown;
  trimSettings?: unknown;
  sourceMetadata?: readonly unknown[];
  sourceSize?: { width: number; height: number } | null;
  fileCount?: number;
}

export interface SettingsPayload {
  context: string;
  /** An edit arrived for files or formats that were no longer shown, and was not applied. */
  refusedEdit?: boolean;
  props: SettingsContextProps;
  settings: Readonly<Record<string, unknown>>;
  argsString: string;
  windowTitle: string;
}

/** One edit of the settings window, for the context it was made in. */
export type SettingsAction =
  | { context: string; kind: "setting"; key: string; value: unknown }
  | { context: string; kind: "arguments"; value: string }
  | { context: string; kind: "clear" }
  | { context: string; kind: "install" };


export interface ContextPair {
  signature: string;
  id: string;
}

/** What an edit is made for: the files and the formats, not the facts learnt about them later. */
export interface ContextIdentity {
  fileType?: string;
  inputFormat?: string;
  inputFormats?: readonly string[];
  outputFormat?: string;
  fileCount?: number;
  sourcePaths?: readonly string[];
}

/**
 * The context for this identity: the kept one while its JSON text is
 * unchanged, else a new one with a fresh id, so edits made for other files
 * or formats are recognised as stale. Facts that arrive later (probed
 * streams, the frame size, a crop or trim) do not make a new context: an
 * edit made before they arrived is still meant for the same conversion.
 */
export function nextContext(kept: ContextPair | null, identity: ContextIdentity, newId: () => string = randomId): ContextPair {
  const signature = JSON.stringify([
    identity.fileType ?? null,
    identity.inputFormat ?? null,
    identity.inputFormats ?? [],
    identity.outputFormat ?? null,
    identity.fileCount ?? 0,
    identity.sourcePaths ?? [],
  ]);
  return kept && kept.signature === signature ? kept : { signature, id: newId() };
}

function randomId(): string {
  return crypto.randomUUID();
}

/** Whether a value from the channel is an action of one of the four kinds. */
export function isSettingsAction(value: unknown): value is SettingsAction {
  if (!value || typeof value !== "object") return false;
  const a = value as Record<string, unknown>;
  if (typeof a.context !== "string") return false;
  switch (a.kind) {
    case "setting":
      return typeof a.key === "string" && "value" in a;
    case "arguments":
      return typeof a.value === "string";
    case "clear":
    case "install":
      return true;
    default:
      return false;
  }
}
