// Store files through the shell's store service ("plugin:store|…"): one
// shared copy per file for the whole application, every change announced
// to every window as "store://change".

import { invoke, listen } from "../bridge";
import type { OpenStore, StoreFile } from "./storeFile";

const CHANGE_EVENT = "store://change";

interface StoreChange {
  path: string;
  key: string;
  value: unknown;
  exists: boolean;
}

function storeFile(path: string): StoreFile {
  return {
    get: (key) => invoke<unknown>("plugin:store|get", { path, key }).then((value) => value ?? undefined),
    set: (key, value) => invoke("plugin:store|set", { path, key, value }).then(() => undefined),
    save: () => invoke("plugin:store|save", { path }).then(() => undefined),
    onKeyChange: (key, callback) =>
      listen<StoreChange>(CHANGE_EVENT, ({ payload }) => {
        if (payload.path === path && payload.key === key) callback(payload.exists ? payload.value : undefined);
      }),
  };
}

export const openStoreFile: OpenStore = async (path, { autoSave }) => {
  await invoke("plugin:store|load", { path, options: { autoSave } });
  return storeFile(path);
};

/** The OS service's platform name ("linux" here). */
export const platform = () => invoke<string>("plugin:os|platform");

/** The system's locale, or null when it has none. */
export const systemLocale = () => invoke<string | null>("plugin:os|locale");
