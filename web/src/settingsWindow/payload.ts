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

/**
 * The context for these properties: the kept one while their JSON text is
 * unchanged, else a new one with a fresh id, so edits made for older files
 * or formats are recognised as stale.
 */
export function nextContext(kept: ContextPair | null, props: SettingsContextProps, newId: () => string = randomId): ContextPair {
  const signature = JSON.stringify(props);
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
