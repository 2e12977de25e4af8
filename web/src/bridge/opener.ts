// Opening addresses and files with the default programs, and showing files
// in the file manager.
import { invoke } from "./index";

/** mailto, tel, http and https addresses. */
export const openUrl = (url: string): Promise<void> => invoke("plugin:opener|open_url", { url }).then(() => undefined);

/** Shows the file in the file manager, selected (or opens its folder). */
export const revealItemInDir = (path: string): Promise<void> =>
  invoke("plugin:opener|reveal_item_in_dir", { path }).then(() => undefined);

/**
 * Opens a file path or an address through the shell service. Only http,
 * https, mailto and tel addresses and files the user picked or dropped are
 * opened, always with the default program: naming one (`withProgram`) is
 * refused natively.
 */
export function openWithShell(path: string, withProgram?: string): Promise<void> {
  const args: Record<string, unknown> = { path };
  if (withProgram !== undefined) args.with = withProgram;
  return invoke("plugin:shell|open", args).then(() => undefined);
}
