import { describe, expect, it } from "vitest";
import { MemoryStoreFile } from "../preferences/testStore";
import { LanguageController, type LanguageEnvironment } from "./languageController";
import { LANGUAGE_STORAGE_KEY } from "./languages";

class MemoryStorage {
  items = new Map<string, string>();
  broken = false;
  getItem(key: string) {
    if (this.broken) throw new Error("denied");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.broken) throw new Error("denied");
    this.items.set(key, value);
  }
}

function setUp(options: { stored?: unknown; local?: string; system?: string; browser?: string[] } = {}) {
  const store = new MemoryStoreFile(options.stored === undefined ? {} : { preference: options.stored });
  const storage = new MemoryStorage();
  if (options.local !== undefined) storage.items.set(LANGUAGE_STORAGE_KEY, options.local);
  let storageCallback: ((key: string | null, value: string | null) => void) | undefined;
  const env: LanguageEnvironment = {
    openStore: store.opener(),
    storage,
    browserLanguages: () => options.browser ?? ["en-US"],
    systemLocale: async () => options.system,
    onStorageChange: (callback) => {
      storageCallback = callback;
      return () => (storageCallback = undefined);
    },
  };
  const controller = new LanguageController(env);
  return { controller, store, storage, fromOtherWindow: (value: string) => storageCallback?.(LANGUAGE_STORAGE_KEY, value) };
}

describe("the language controller", () => {
  it.each([
    ["the system locale decides under system", { system: "de_DE.UTF-8" }, "system", "de"],
    ["an unsupported system locale falls to the browser", { system: "nl_NL", browser: ["fr-CA", "en"] }, "system", "fr"],
    ["the store's preference, normalised", { stored: "pt_br" }, "pt-BR", "pt-BR"],
    ["local storage outranks the store", { stored: "ja", local: "ko" }, "ko", "ko"],
    ["an unusable local value leaves it to the store", { stored: "ja", local: "nl" }, "ja", "ja"],
    ["a null in the store is no preference", { stored: null, system: "it_IT" }, "system", "it"],
  ])("%s", async (_name, options, preference, locale) => {
    const { controller } = setUp(options);
    await controller.start();
    expect(controller.snapshot()).toMatchObject({ preference, locale, ready: true });
  });

  it("lets a change that arrives during the first store read win over it", async () => {
    const { controller, store } = setUp({ stored: "de" });
    store.holdReads();
    const started = controller.start();
    await new Promise((r) => setTimeout(r, 0));
    store.changeFromElsewhere("preference", "es");
    store.releaseReads();
    await started;
    expect(controller.snapshot().locale).toBe("es");
  });

  it("follows other windows through the store and through local storage", async () => {
    const { controller, store, fromOtherWindow } = setUp();
    await controller.start();
    store.changeFromElsewhere("preference", "zh_TW");
    expect(controller.snapshot().locale).toBe("zh-Hant");
    fromOtherWindow("system");
    expect(controller.snapshot()).toMatchObject({ preference: "system", locale: "en" });
  });

  it("saves choices in order to both places", async () => {
    const { controller, store, storage } = setUp();
    await controller.start();
    controller.choose("fr");
    controller.choose("it_IT");
    expect(controller.snapshot().locale).toBe("it");
    await controller.flush();
    expect(store.saved.map((file) => file.preference)).toEqual(["fr", "it"]);
    expect(storage.items.get(LANGUAGE_STORAGE_KEY)).toBe("it");
  });

  it("reports a failed save only when neither place kept the choice", async () => {
    const { controller, store, storage } = setUp();
    await controller.start();
    store.failSaves = true;
    controller.choose("de");
    await controller.flush();
    expect(controller.snapshot().saveError).toBe(false); // local storage kept it

    storage.broken = true;
    controller.choose("es");
    await expect(controller.flush()).resolves.toBeUndefined();
    expect(controller.snapshot()).toMatchObject({ saveError: true, locale: "es" });

    store.failSaves = false;
    controller.choose("fr");
    expect(controller.snapshot().saveError).toBe(false);
  });
});
