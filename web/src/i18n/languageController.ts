// One window's language preference, converging from three places: the
// store file shared by all windows, the page's local storage and memory.
// A change counter makes sure a slow first store read never overrides a
// change made meanwhile. No React here; LanguageProvider wires it.

import type { OpenStore, StoreFile, Unsubscribe } from "../preferences/storeFile";
import {
  LANGUAGE_STORAGE_KEY,
  LANGUAGE_STORE_FILE,
  LANGUAGE_STORE_KEY,
  normalizeLanguage,
  normalizePreference,
  resolveLanguage,
  type LanguageCode,
  type LanguagePreference,
} from "./languages";

export interface LanguageEnvironment {
  openStore?: OpenStore; // absent outside the desktop program
  storage?: Pick<Storage, "getItem" | "setItem">;
  browserLanguages: () => readonly string[];
  systemLocale?: () => Promise<string | null | undefined>;
  /** Calls back on a local-storage change made by another window. */
  onStorageChange?: (callback: (key: string | null, value: string | null) => void) => Unsubscribe;
  onLanguageChange?: (callback: () => void) => Unsubscribe;
  hostLocale?: string;
}

export interface LanguageSnapshot {
  locale: LanguageCode;
  preference: LanguagePreference;
  saveError: boolean;
  ready: boolean;
}

export class LanguageController {
  private preference: LanguagePreference = "system";
  private deviceLanguages: readonly string[] = [];
  private saveError = false;
  private ready = false;
  private changes = 0;
  private store: StoreFile | undefined;
  private saves: Promise<void> = Promise.resolve();
  private stopped = false;
  private cleanups: Unsubscribe[] = [];
  private listeners = new Set<() => void>();
  private snapshotCache: LanguageSnapshot;

  constructor(private readonly env: LanguageEnvironment) {
    this.snapshotCache = this.compute();
  }

  snapshot = (): LanguageSnapshot => this.snapshotCache;

  subscribe = (listener: () => void): Unsubscribe => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Attaches the sources; resolves once `ready` is set. */
  async start(): Promise<void> {
    const env = this.env;
    await this.readDeviceLanguages();
    if (env.onLanguageChange) this.keep(env.onLanguageChange(() => void this.readDeviceLanguages()));

    const fromStorage = this.readStorage();
    if (fromStorage !== undefined) this.apply(fromStorage);

    if (env.openStore) {
      try {
        const store = await env.openStore(LANGUAGE_STORE_FILE, { autoSave: false });
        if (this.stopped) return;
        this.store = store;
        const unlisten = await store.onKeyChange(LANGUAGE_STORE_KEY, (value) => {
          this.changes++;
          this.apply(normalizePreference(value));
        });
        if (this.stopped) return unlisten();
        this.keep(unlisten);
        const before = this.changes;
        const stored = await store.get(LANGUAGE_STORE_KEY);
        if (fromStorage === undefined && this.changes === before && stored !== undefined && stored !== null) {
          this.apply(normalizePreference(stored));
        }
      } catch {
        // Another source decides; "en" in the end.
      }
    }
    if (this.stopped) return;

    if (env.onStorageChange) {
      this.keep(
        env.onStorageChange((key, value) => {
          if (key !== LANGUAGE_STORAGE_KEY) return;
          this.changes++;
          this.apply(normalizePreference(value));
        }),
      );
    }
    this.ready = true;
    this.publish();
  }

  stop(): void {
    this.stopped = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.listeners.clear();
  }

  choose(value: unknown): void {
    const preference = normalizePreference(value);
    this.changes++;
    this.saveError = false;
    this.apply(preference, true);

    let storageKept = false;
    try {
      if (this.env.storage) {
        this.env.storage.setItem(LANGUAGE_STORAGE_KEY, preference);
        storageKept = true;
      }
    } catch {
      storageKept = false;
    }

    const store = this.store;
    if (!store) {
      if (!storageKept) this.failSave();
      return;
    }
    this.saves = this.saves
      .catch(() => undefined)
      .then(async () => {
        await store.set(LANGUAGE_STORE_KEY, preference);
        await store.save();
      })
      .catch(() => {
        if (!storageKept) this.failSave();
      });
  }

  /** Settles when every pending save has finished; never rejects. */
  flush(): Promise<void> {
    return this.saves.catch(() => undefined);
  }

  private failSave(): void {
    this.saveError = true;
    this.publish();
  }

  private readStorage(): LanguagePreference | undefined {
    try {
      const value = this.env.storage?.getItem(LANGUAGE_STORAGE_KEY);
      if (value === "system" || normalizeLanguage(value) !== undefined) return normalizePreference(value);
    } catch {
      // unreadable storage counts as empty
    }
    return undefined;
  }

  private async readDeviceLanguages(): Promise<void> {
    const languages = [...this.env.browserLanguages()];
    if (this.env.systemLocale) {
      try {
        const system = await this.env.systemLocale();
        if (system) languages.unshift(system);
      } catch {
        // the browser's languages stay
      }
    }
    if (this.stopped) return;
    this.deviceLanguages = languages;
    this.publish();
  }

  private apply(preference: LanguagePreference, force = false): void {
    if (this.stopped) return;
    if (!force && preference === this.preference) return;
    this.preference = preference;
    this.publish();
  }

  private keep(cleanup: Unsubscribe): void {
    if (this.stopped) cleanup();
    else this.cleanups.push(cleanup);
  }

  private compute(): LanguageSnapshot {
    return {
      locale: resolveLanguage({
        preference: this.preference,
        hostLocale: this.env.hostLocale,
        deviceLanguages: this.deviceLanguages,
      }),
      preference: this.preference,
      saveError: this.saveError,
      ready: this.ready,
    };
  }

  private publish(): void {
    const next = this.compute();
    const last = this.snapshotCache;
    if (
      next.locale === last.locale &&
      next.preference === last.preference &&
      next.saveError === last.saveError &&
      next.ready === last.ready
    )
      return;
    this.snapshotCache = next;
    for (const listener of [...this.listeners]) listener();
  }
}
