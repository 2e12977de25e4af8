// One use of the preferences: a copy of the record kept in step with
// "settings.json", edits saved one after the other in edit order. Per-key
// change counters let a newer change (a local edit or another window's)
// win over a slow initial read. No React here; usePreferences wires it.

import {
  DEFAULT_PREFERENCES,
  isPreferenceKey,
  MAX_IN_MEMORY_STORE_KEY,
  PREFERENCE_KEYS,
  SETTINGS_STORE_FILE,
  SYNC_FALLBACK_MB,
  unwrapStored,
  type PreferenceKey,
  type Preferences,
} from "./preferences";
import type { OpenStore, StoreFile, Unsubscribe } from "./storeFile";

// One chain per page, shared by every use of the preferences.
let saveChain: Promise<void> = Promise.resolve();

/** The tail of this page's preference saves; rejected when the last one failed. */
export function pendingPreferenceSaves(): Promise<void> {
  return saveChain;
}

function queuePreferenceSave(task: () => Promise<void>): Promise<void> {
  saveChain = saveChain.catch(() => undefined).then(task);
  saveChain.catch(() => undefined); // a failure is reported by the caller
  return saveChain;
}

export interface PreferencesEnvironment {
  openStore: OpenStore;
  memoryDefault: () => Promise<number>;
}

export interface PreferencesSnapshot {
  values: Preferences;
  ready: boolean;
  error: boolean;
  memoryDefault: number;
}

export class PreferencesController {
  private snap: PreferencesSnapshot = {
    values: { ...DEFAULT_PREFERENCES },
    ready: false,
    error: false,
    memoryDefault: SYNC_FALLBACK_MB,
  };
  private counters = new Map<PreferenceKey, number>(PREFERENCE_KEYS.map((key) => [key, 0]));
  private store: Promise<StoreFile> | undefined;
  private stopped = false;
  private unlisten: Unsubscribe[] = [];
  private listeners = new Set<() => void>();

  constructor(private readonly env: PreferencesEnvironment) {}

  snapshot = (): PreferencesSnapshot => this.snap;

  subscribe = (listener: () => void): Unsubscribe => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async start(): Promise<void> {
    try {
      const memoryDefault = await this.env.memoryDefault();
      if (this.stopped) return;
      this.set({ memoryDefault });

      const store = await this.openStore();
      for (const key of PREFERENCE_KEYS) {
        const unlisten = await store.onKeyChange(key, (stored) => {
          this.bump(key);
          this.setValue(key, unwrapStored(stored) ?? DEFAULT_PREFERENCES[key]);
        });
        if (this.stopped) return unlisten();
        this.unlisten.push(unlisten);
      }

      const before = new Map(this.counters);
      const read = await Promise.all(PREFERENCE_KEYS.map((key) => store.get(key)));
      if (this.stopped) return;
      PREFERENCE_KEYS.forEach((key, index) => {
        if (this.counters.get(key) !== before.get(key)) return; // a newer change won
        const fallback = key === MAX_IN_MEMORY_STORE_KEY ? memoryDefault : DEFAULT_PREFERENCES[key];
        this.setValue(key, unwrapStored(read[index]) ?? fallback);
      });
      this.set({ ready: true });
    } catch (error) {
      if (this.stopped) return;
      console.error("Could not load preferences:", error);
      this.set({ error: true });
    }
  }

  stop(): void {
    this.stopped = true;
    for (const unlisten of this.unlisten.splice(0)) unlisten();
    this.listeners.clear();
  }

  /** Shows the value at once and queues its save behind every earlier one. */
  update<K extends PreferenceKey>(key: K, value: Preferences[K]): Promise<void> {
    this.bump(key);
    this.setValue(key, value);
    this.set({ error: false });
    return queuePreferenceSave(async () => {
      const store = await this.openStore();
      await store.set(key, { value });
      await store.save();
    }).catch((error) => {
      console.error("Could not save preference:", error);
      if (!this.stopped) this.set({ error: true });
    });
  }

  private openStore(): Promise<StoreFile> {
    if (!this.store) {
      this.store = this.env.openStore(SETTINGS_STORE_FILE, { autoSave: false });
      // A failed open is tried again by the next caller.
      this.store.catch(() => (this.store = undefined));
    }
    return this.store;
  }

  private bump(key: string): void {
    if (isPreferenceKey(key)) this.counters.set(key, (this.counters.get(key) ?? 0) + 1);
  }

  private setValue(key: PreferenceKey, value: unknown): void {
    if (this.stopped) return;
    this.set({ values: { ...this.snap.values, [key]: value } });
  }

  private set(patch: Partial<PreferencesSnapshot>): void {
    if (this.stopped) return;
    this.snap = { ...this.snap, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}
