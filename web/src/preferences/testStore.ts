// An in-memory store file for the page tests, whose reads can be held back
// so that a test decides what arrives first. The real store service is
// exercised end to end.
import type { OpenStore, StoreFile } from "./storeFile";

export class MemoryStoreFile implements StoreFile {
  data = new Map<string, unknown>();
  saved: Array<Record<string, unknown>> = [];
  failSaves = false;
  failReads = false;
  private heldReads: Array<() => void> | undefined;
  private listeners = new Map<string, Set<(value: unknown) => void>>();

  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial)) this.data.set(key, value);
  }

  /** Reads wait until releaseReads(); they answer what was stored when they were asked. */
  holdReads(): void {
    this.heldReads = [];
  }

  releaseReads(): void {
    const held = this.heldReads ?? [];
    this.heldReads = undefined;
    for (const release of held) release();
  }

  get(key: string): Promise<unknown> {
    if (this.failReads) return Promise.reject("the file could not be read");
    const value = this.data.get(key);
    if (!this.heldReads) return Promise.resolve(value);
    return new Promise((resolve) => this.heldReads!.push(() => resolve(value)));
  }

  async set(key: string, value: unknown): Promise<void> {
    this.data.set(key, value);
  }

  async save(): Promise<void> {
    await new Promise((r) => setTimeout(r, 1)); // a save takes a while, so a chain matters
    if (this.failSaves) throw "disk full";
    this.saved.push(Object.fromEntries(this.data));
  }

  async onKeyChange(key: string, callback: (value: unknown) => void) {
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(callback);
    return () => set!.delete(callback);
  }

  /** A change made by another window. */
  changeFromElsewhere(key: string, value: unknown): void {
    if (value === undefined) this.data.delete(key);
    else this.data.set(key, value);
    for (const callback of this.listeners.get(key) ?? []) callback(value);
  }

  opener(): OpenStore {
    return async () => this;
  }
}
