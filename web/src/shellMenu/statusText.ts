// The set-up window's texts for a menu status (the English texts are the keys).
import { textKey } from "../i18n/translate";
import type { ShellMenuStatus } from "./menuVisibility";

export interface StatusText {
  title: string;
  message: string;
  action: string;
}

export function shellMenuStatusText(status: ShellMenuStatus | null | undefined): StatusText {
  if (status?.switchedOff) {
    return {
      title: textKey("The right-click menu is off"),
      message: textKey("Turn it on in Settings to convert files from your file manager."),
      action: textKey("Done"),
    };
  }
  if (status?.enabled) {
    return {
      title: textKey("Right-click menu connected"),
      message: textKey("Right-click a supported file to convert, compress, crop or trim it."),
      action: textKey("Done"),
    };
  }
  return {
    title: textKey("Reconnect the right-click menu"),
    message: textKey("The right-click menu isn’t connected. Reconnect it to use Morvane from your file manager."),
    action: textKey("Reconnect"),
  };
}

/** The page is done when the menus are connected or the user switched them off. */
export const isSetupDone = (status: ShellMenuStatus | null | undefined): boolean => !!(status?.enabled || status?.switchedOff);
