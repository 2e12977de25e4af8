// The dialog service: file and folder choosers (what the user picks joins
// the run-time file-system scope) and message boxes.
import { invoke } from "./index";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

/** The chosen paths; null when the user cancelled. One path unless `multiple`. */
export function open(options: OpenOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenOptions): Promise<string | null>;
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/** The chosen file; null when the user cancelled. */
export const save = (options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) =>
  invoke<string | null>("plugin:dialog|save", { options });

export type MessageKind = "info" | "warning" | "error";
export type MessageButtons = "Ok" | "OkCancel" | "YesNo" | "YesNoCancel";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
  /** Labels of the first (confirming) and the last (refusing) button. */
  okLabel?: string;
  cancelLabel?: string;
}

/** The label of the button the user chose (closing the box counts as the last button). */
export const message = (text: string, options: MessageOptions = {}) =>
  invoke<string>("plugin:dialog|message", { message: text, ...options });

/** True when the user confirmed. */
export async function ask(text: string, options: Omit<MessageOptions, "buttons"> = {}): Promise<boolean> {
  const answer = await message(text, { ...options, buttons: "YesNo" });
  return answer === (options.okLabel ?? "Yes");
}
