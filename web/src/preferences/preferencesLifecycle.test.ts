// The controller's life around a window that goes away at any moment: once
// stopped it changes nothing, reports nothing and listens to nothing. Also
// the store it opens (once, without automatic saving, again after a failed
// open) and the stored values that count as "the default".
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMemoryLimit } from "./memoryLimit";
import { DEFAULT_PREFERENCES, memoryLimitMB, PREFERENCE_KEYS, unwrapStored } from "./preferences";
import { pendingPreferenceSaves, PreferencesController } from "./preferencesController";
import type { OpenStore, StoreOptions } from "./storeFile";
import { MemoryStoreFile } from "./testStore";

const settle = () => new Promise((r) => setTimeout(r, 0));

// A store whose listeners can be counted, and an opener that records its calls.
class CountingStore extends MemoryStoreFile {
  live = 0;
  onListen: () => void = () => {};
  override async onKeyChange(key: string, callback: (value: unknown) => void) {
    const stop = await super.onKeyChange(key, callback);
    this.live++;
    this.onListen();
    return () => {
      this.live--;
      return stop();
    };
  }
}
const recordingOpener = (store: MemoryStoreFile, fail: number[] = []) => {
  const calls: { file: string; options: StoreOptions }[] = [];
  const open: OpenStore = async (file, options) => {
    calls.push({ file, options });
    if (fail.includes(calls.length)) throw "the store is busy";
    return store;
  };
  return { open, calls };
};

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("a stopped controller", () => {
  // Each moment of start() at which the window may go.
  it.each([
    ["while the platform is asked", "memory"],
    ["while the key listeners are set up", "listen"],
    ["while the initial read is out", "read"],
  ])("stopped %s changes nothing and leaves no listener", async (_when, moment) => {
    const store = new CountingStore({ theme: { value: "dark" } });
    let answerMemory!: (mb: number) => void;
    const memory = new Promise<number>((r) => (answerMemory = r));
    const controller = new PreferencesController({ openStore: store.opener(), memoryDefault: () => memory });
    const heard = vi.fn();
    controller.subscribe(heard);
    const before = controller.snapshot();
    if (moment === "read") store.holdReads();
    if (moment === "listen") store.onListen = () => store.live === 2 && controller.stop();
    const started = controller.start();
    if (moment === "memory") controller.stop();
    answerMemory(321);
    if (moment === "read") {
      while (store.live < PREFERENCE_KEYS.length) await settle();
      controller.stop();
      store.releaseReads();
    }
    await started;
    store.changeFromElsewhere("theme", { value: "light" });
    expect(store.live).toBe(0);
    if (moment === "memory") {
      expect(controller.snapshot()).toBe(before);
      expect(heard).not.toHaveBeenCalled();
    }
    expect(controller.snapshot().ready).toBe(false);
    expect(controller.snapshot().values.theme).toBe(DEFAULT_PREFERENCES.theme);
    expect(errors).not.toHaveBeenCalled();
  });

  it("does not report a store that fails to open after it stopped", async () => {
    let refuse!: (why: string) => void;
    const opening = new Promise<never>((_ok, no) => (refuse = no));
    const controller = new PreferencesController({ openStore: () => opening, memoryDefault: async () => 100 });
    const started = controller.start();
    await settle();
    controller.stop();
    refuse("the store is busy");
    await started;
    expect(controller.snapshot().error).toBe(false);
    expect(errors).not.toHaveBeenCalled();
  });

  it("does not report a save that fails after it stopped, but one before", async () => {
    const store = new MemoryStoreFile();
    store.failSaves = true;
    const controller = new PreferencesController({ openStore: store.opener(), memoryDefault: async () => 100 });
    await controller.start();
    const heard = vi.fn();
    controller.subscribe(heard);
    await controller.update("theme", "dark");
    expect(controller.snapshot().error).toBe(true);
    expect(heard).toHaveBeenCalled();

    const saving = controller.update("theme", "light");
    controller.stop();
    heard.mockClear();
    await saving;
    expect(controller.snapshot().error).toBe(false);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("the controller's store", () => {
  it("is opened once, by name and without automatic saving, for the read and every save", async () => {
    const store = new MemoryStoreFile();
    const { open, calls } = recordingOpener(store);
    const controller = new PreferencesController({ openStore: open, memoryDefault: async () => 100 });
    await controller.start();
    await controller.update("theme", "dark");
    await controller.update("theme", "light");
    expect(calls).toEqual([{ file: "settings.json", options: { autoSave: false } }]);
    expect(store.saved).toHaveLength(2);
  });

  it("is opened again after a failed open", async () => {
    const store = new MemoryStoreFile();
    const { open, calls } = recordingOpener(store, [1]);
    const controller = new PreferencesController({ openStore: open, memoryDefault: async () => 100 });
    await controller.start();
    expect(controller.snapshot().error).toBe(true);
    await controller.update("theme", "dark");
    await pendingPreferenceSaves();
    expect(calls).toHaveLength(2);
    expect(store.saved.map((f) => f.theme)).toEqual([{ value: "dark" }]);
    expect(controller.snapshot().error).toBe(false);
  });

  it("falls back to the platform's memory limit, not the record's default, when none is stored", async () => {
    // 500 differs from both the record's default and the fallback before the platform answers.
    const controller = new PreferencesController({ openStore: new MemoryStoreFile().opener(), memoryDefault: async () => 500 });
    await controller.start();
    expect(controller.snapshot().memoryDefault).toBe(500);
    expect(controller.snapshot().values.max_in_memory_file_size_mb).toBe(500);
    expect(DEFAULT_PREFERENCES.max_in_memory_file_size_mb).not.toBe(500);
  });

  it("tells its subscribers of each change until they leave", async () => {
    const controller = new PreferencesController({ openStore: new MemoryStoreFile().opener(), memoryDefault: async () => 100 });
    const heard = vi.fn();
    const leave = controller.subscribe(heard);
    await controller.start();
    const count = heard.mock.calls.length;
    expect(count).toBeGreaterThan(0);
    leave();
    await controller.update("theme", "dark");
    expect(heard).toHaveBeenCalledTimes(count);
    expect(controller.snapshot().values.theme).toBe("dark");
  });
});

describe("stored values", () => {
  it.each([
    [null, undefined],
    [undefined, undefined],
    ["dark", undefined],
    [{}, undefined],
    [{ value: null }, undefined],
    [{ value: 0 }, 0],
    [{ value: false }, false],
    [{ value: "" }, ""],
    [{ value: "dark" }, "dark"],
  ])("%j unwraps to %j", (stored, value) => expect(unwrapStored(stored)).toEqual(value));

  it.each([
    [{ value: 1 }, 1],
    [{ value: 0.5 }, 0.5],
    [{ value: 0 }, 250],
    [{ value: -1 }, 250],
    [{ value: Number.POSITIVE_INFINITY }, 250],
    [{ value: Number.NaN }, 250],
    [{ value: "300" }, 250],
    [undefined, 250],
  ])("a stored memory limit %j gives %i", (stored, mb) => expect(memoryLimitMB(stored, 250)).toBe(mb));

  it("reads the memory limit from settings.json without automatic saving, and falls back when the store fails", async () => {
    const store = new MemoryStoreFile({ max_in_memory_file_size_mb: { value: 42 } });
    const { open, calls } = recordingOpener(store, [2]);
    const limit = createMemoryLimit({ platform: async () => "linux", openStore: open });
    expect(await limit.getMaxInMemoryFileSizeMB()).toBe(42);
    expect(await limit.getMaxInMemoryFileSizeMB()).toBe(100);
    expect(calls.map((c) => c)).toEqual([
      { file: "settings.json", options: { autoSave: false } },
      { file: "settings.json", options: { autoSave: false } },
    ]);
    expect(errors).toHaveBeenCalledWith("Could not load max in-memory file size from settings:", "the store is busy");
  });
});
