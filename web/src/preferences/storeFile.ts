// The shape of one store file as the preference code uses it. The shell's
// store service provides it in the desktop windows (see openStoreFile);
// the tests give an in-memory one whose answers they time themselves.

export type Unsubscribe = () => void;

export interface StoreFile {
  /** The stored JSON value, or undefined when the key is absent; rejects when the file cannot be read. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
  /** Every change of the key, also those made by other windows; undefined when it was deleted. */
  onKeyChange(key: string, callback: (value: unknown) => void): Promise<Unsubscribe>;
}

export interface StoreOptions {
  autoSave: boolean;
}

export type OpenStore = (file: string, options: StoreOptions) => Promise<StoreFile>;
