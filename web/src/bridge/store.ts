// Store files of the shell's store service ("plugin:store|…"): one shared
// copy per file for the whole application; every change of a key reaches
// every window as "store://change", also changes made by other windows.
import { invoke, listen, type UnlistenFn } from "./index";

export const STORE_CHANGE_EVENT = "store://change";

export interface StoreChange {
  path: string;
  key: string;
  value: unknown;
  exists: boolean;
}

export interface StoreOptions {
  /** Save the file after every change. */
  autoSave?: boolean;
}

/** The value a key-change callback receives: undefined when the key was deleted. */
export function changedValue(change: StoreChange): unknown {
  return change.exists ? change.value : undefined;
}

export class StoreClient {
  constructor(readonly path: string) {}

  /** Opens the file (a missing file is an empty store); rejects when it cannot be read. */
  static async load(path: string, options: StoreOptions = {}): Promise<StoreClient> {
    await invoke("plugin:store|load", { path, options: { autoSave: options.autoSave ?? false } });
    return new StoreClient(path);
  }

  /** The stored JSON value, or undefined when the key is absent. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const value = await invoke<T | null>("plugin:store|get", { path: this.path, key });
    return value === null ? undefined : value;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke("plugin:store|set", { path: this.path, key, value }).then(() => undefined);
  }

  /** True when the key was there. */
  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { path: this.path, key });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|has", { path: this.path, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>("plugin:store|keys", { path: this.path });
  }

  entries<T = unknown>(): Promise<Array<[string, T]>> {
    return invoke<Array<[string, T]>>("plugin:store|entries", { path: this.path });
  }

  save(): Promise<void> {
    return invoke("plugin:store|save", { path: this.path }).then(() => undefined);
  }

  /** Reads the file again; keys that changed on disk are announced. */
  reload(): Promise<void> {
    return invoke("plugin:store|reload", { path: this.path }).then(() => undefined);
  }

  /** Every change of the key, from any window; resolves with the function that ends it. */
  onKeyChange<T = unknown>(key: string, callback: (value: T | undefined) => void): Promise<UnlistenFn> {
    return listen<StoreChange>(STORE_CHANGE_EVENT, ({ payload }) => {
      if (payload.path === this.path && payload.key === key) callback(changedValue(payload) as T | undefined);
    });
  }

  /** Every change in this file. */
  onChange(callback: (key: string, value: unknown) => void): Promise<UnlistenFn> {
    return listen<StoreChange>(STORE_CHANGE_EVENT, ({ payload }) => {
      if (payload.path === this.path) callback(payload.key, changedValue(payload));
    });
  }
}
