import { afterEach, describe, expect, it, vi } from "vitest";
import { createMemoryLimit } from "./memoryLimit";
import { DEFAULT_PREFERENCES } from "./preferences";
import { pendingPreferenceSaves, PreferencesController } from "./preferencesController";
import { MemoryStoreFile } from "./testStore";

const settle = () => new Promise((r) => setTimeout(r, 0));

function controllerOn(store: MemoryStoreFile, memoryDefault = 100) {
  const controller = new PreferencesController({ openStore: store.opener(), memoryDefault: async () => memoryDefault });
  return controller;
}

afterEach(() => vi.restoreAllMocks());

describe("usePreferences' controller", () => {
  it("gives the defaults for a file without preferences, with the platform's memory limit", async () => {
    const controller = controllerOn(new MemoryStoreFile({ unrelated: { value: 1 } }), 100);
    await controller.start();
    expect(controller.snapshot()).toMatchObject({ ready: true, error: false, memoryDefault: 100 });
    expect(controller.snapshot().values).toEqual({ ...DEFAULT_PREFERENCES, max_in_memory_file_size_mb: 100 });
  });

  it("reads wrapped values, and treats a missing or null value as the default", async () => {
    const store = new MemoryStoreFile({
      auto_save_on_convert: { value: false },
      max_concurrent_tasks: { value: null },
      theme: {},
      max_in_memory_file_size_mb: { value: 0 }, // shown as stored: the hook does not judge
    });
    const controller = controllerOn(store, 500);
    await controller.start();
    expect(controller.snapshot().values).toMatchObject({
      auto_save_on_convert: false,
      max_concurrent_tasks: 3,
      theme: null,
      max_in_memory_file_size_mb: 0,
    });
  });

  it("writes two quick edits of one key in edit order, each after the other", async () => {
    const store = new MemoryStoreFile();
    const controller = controllerOn(store);
    await controller.start();
    void controller.update("max_concurrent_tasks", 5);
    void controller.update("max_concurrent_tasks", 7);
    expect(controller.snapshot().values.max_concurrent_tasks).toBe(7);
    await pendingPreferenceSaves();
    expect(store.saved.map((file) => file.max_concurrent_tasks)).toEqual([{ value: 5 }, { value: 7 }]);
  });

  it("lets a local edit win over the initial read that arrives after it", async () => {
    const store = new MemoryStoreFile({ default_export_location: { value: "/old" }, max_concurrent_tasks: { value: 2 } });
    store.holdReads();
    const controller = controllerOn(store);
    const started = controller.start();
    await settle();
    void controller.update("default_export_location", "/new");
    store.releaseReads();
    await started;
    // the edited key keeps the edit; the others take what was read
    expect(controller.snapshot().values).toMatchObject({ default_export_location: "/new", max_concurrent_tasks: 2 });
  });

  it("lets another window's change replace a local edit, and a deletion restore the default", async () => {
    const store = new MemoryStoreFile();
    const controller = controllerOn(store);
    await controller.start();
    void controller.update("use_last_opened_location", false);
    store.changeFromElsewhere("use_last_opened_location", { value: true });
    expect(controller.snapshot().values.use_last_opened_location).toBe(true);
    store.changeFromElsewhere("theme", { value: "dark" });
    store.changeFromElsewhere("theme", undefined);
    expect(controller.snapshot().values.theme).toBeNull();
    await pendingPreferenceSaves();
  });

  it("keeps an edit on screen when its save fails, and the next edit saves after it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new MemoryStoreFile();
    const controller = controllerOn(store);
    await controller.start();
    store.failSaves = true;
    await controller.update("max_concurrent_tasks", 9);
    expect(controller.snapshot()).toMatchObject({ error: true, values: { max_concurrent_tasks: 9 } });
    await expect(pendingPreferenceSaves()).rejects.toBe("disk full");
    expect(console.error).toHaveBeenCalledWith("Could not save preference:", "disk full");

    store.failSaves = false;
    await controller.update("max_concurrent_tasks", 4);
    expect(controller.snapshot().error).toBe(false);
    await expect(pendingPreferenceSaves()).resolves.toBeUndefined();
    expect(store.saved.at(-1)?.max_concurrent_tasks).toEqual({ value: 4 });
  });

  it("keeps the defaults and reports a store that cannot be read", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new MemoryStoreFile({ max_concurrent_tasks: { value: 8 } });
    store.failReads = true;
    const controller = controllerOn(store);
    await controller.start();
    expect(controller.snapshot()).toMatchObject({ ready: false, error: true, values: DEFAULT_PREFERENCES });
    expect(console.error).toHaveBeenCalledWith("Could not load preferences:", "the file could not be read");
  });
});

describe("the in-memory file-size limit", () => {
  const limitWith = (stored: unknown, platform: () => Promise<string> = async () => "linux") =>
    createMemoryLimit({ platform, openStore: new MemoryStoreFile({ max_in_memory_file_size_mb: stored }).opener() });

  it.each([
    ["no preference", undefined, 100],
    ["zero", { value: 0 }, 100],
    ["a negative number", { value: -5 }, 100],
    ["infinity", { value: Infinity }, 100],
    ["a number as text", { value: "250" }, 100],
    ["a bare number without its wrapper", 250, 100],
    ["250", { value: 250 }, 250],
    ["a fraction", { value: 0.5 }, 0.5],
  ])("%s gives %s MB on Linux", async (_name, stored, expected) => {
    expect(await limitWith(stored).getMaxInMemoryFileSizeMB()).toBe(expected);
  });

  it("gives bytes in mebibytes", async () => {
    expect(await limitWith({ value: 250 }).getMaxInMemoryFileSizeBytes()).toBe(262_144_000);
  });

  it("asks the platform once; macOS allows 500, a failed query 100", async () => {
    const platform = vi.fn(async () => "macos");
    const limit = limitWith(undefined, platform);
    expect(await limit.getMaxInMemoryFileSizeMB()).toBe(500);
    expect(await limit.getDefaultMaxInMemoryFileSizeMB()).toBe(500);
    expect(platform).toHaveBeenCalledTimes(1);

    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await limitWith(undefined, () => Promise.reject("no os")).getMaxInMemoryFileSizeMB()).toBe(100);
    expect(console.error).toHaveBeenCalledWith("Could not detect platform, using conservative default:", "no os");
  });
});
