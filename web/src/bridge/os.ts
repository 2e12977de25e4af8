// The OS service: platform names and the system's locale.
import { invoke } from "./index";

/** "linux" here. */
export const platform = (): Promise<string> => invoke<string>("plugin:os|platform");

/** The system's language tag from LC_ALL, LC_MESSAGES or LANG ("de-DE"), or null. */
export const locale = (): Promise<string | null> => invoke<string | null>("plugin:os|locale");

export const arch = (): Promise<string> => invoke<string>("plugin:os|arch");
