// The language controller around the edges of its life: a window that goes
// while it starts, sources that fail or are absent, and changes that arrive
// while the first store read is out.
import { describe, expect, it, vi } from "vitest";
import type { StoreOptions } from "../preferences/storeFile";
import { MemoryStoreFile } from "../preferences/testStore";
import { LanguageController, type LanguageEnvironment } from "./languageController";
import { LANGUAGE_STORAGE_KEY } from "./languages";

const settle = () => new Promise((r) => setTimeout(r, 0));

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

function setUp(options: { stored?: string; browser?: string[]; system?: () => Promise<string | undefined> } = {}) {
  const store = new CountingStore(options.stored === undefined ? {} : { preference: options.stored });
  const storage = new MemoryStorage();
  const opened: { file: string; options: StoreOptions }[] = [];
  let storageCallback: ((key: string | null, value: string | null) => void) | undefined;
  let languageCallback: (() => void) | undefined;
  let browser = options.browser ?? ["en-US"];
  const env: LanguageEnvironment = {
    openStore: async (file, o) => (opened.push({ file, options: o }), store),
    storage,
    browserLanguages: () => browser,
    systemLocale: options.system,
    onStorageChange: (callback) => {
      storageCallback = callback;
      return () => (storageCallback = undefined);
    },
    onLanguageChange: (callback) => {
      languageCallback = callback;
      return () => (languageCallback = undefined);
    },
  };
  const controller = new LanguageController(env);
  return {
    controller,
    env,
    store,
    storage,
    opened,
    fromOtherWindow: (key: string | null, value: string | null) => storageCallback?.(key, value),
    browserChangesTo: (languages: string[]) => {
      browser = languages;
      languageCallback?.();
    },
    listening: () => ({ store: store.live, storage: !!storageCallback, language: !!languageCallback }),
  };
}

describe("a language controller stopped while it starts", () => {
  it.each(["device languages", "store open", "listener", "store read"])("at the %s leaves nothing listening and changes nothing", async (moment) => {
    let answerSystem!: (locale: string) => void;
    const t = setUp({ stored: "de", system: () => new Promise((r) => (answerSystem = r)) });
    if (moment === "store read") t.store.holdReads();
    if (moment === "listener") t.store.onListen = () => t.controller.stop();
    let openStore!: () => void;
    if (moment === "store open") {
      const opening = new Promise<void>((r) => (openStore = r));
      t.env.openStore = async () => (await opening, t.store);
    }
    const heard = vi.fn();
    t.controller.subscribe(heard);
    const initial = t.controller.snapshot();
    const started = t.controller.start();
    if (moment === "device languages") t.controller.stop();
    answerSystem("fr_FR");
    await settle();
    if (moment === "store open") {
      t.controller.stop();
      openStore();
    }
    if (moment === "store read") {
      t.controller.stop();
      t.store.releaseReads();
    }
    await started;
    const snapshot = t.controller.snapshot();
    t.store.changeFromElsewhere("preference", "ja");
    t.fromOtherWindow(LANGUAGE_STORAGE_KEY, "ko");
    t.browserChangesTo(["es"]);
    await settle();
    expect(t.listening()).toEqual({ store: 0, storage: false, language: false });
    expect(t.controller.snapshot()).toBe(snapshot);
    expect(snapshot.ready).toBe(false);
    expect(snapshot.preference).toBe("system");
    if (moment === "device languages") {
      expect(snapshot).toBe(initial);
      expect(heard).not.toHaveBeenCalled();
    }
  });
});

describe("the language controller's sources", () => {
  it("opens the language store by name, without automatic saving", async () => {
    const t = setUp();
    await t.controller.start();
    expect(t.opened).toEqual([{ file: "language.json", options: { autoSave: false } }]);
    expect(t.listening()).toEqual({ store: 1, storage: true, language: true });
    t.controller.stop();
    expect(t.listening()).toEqual({ store: 0, storage: false, language: false });
  });

  it("follows the browser's languages when they change", async () => {
    const t = setUp({ browser: ["de-DE"] });
    await t.controller.start();
    expect(t.controller.snapshot().locale).toBe("de");
    t.browserChangesTo(["it-IT"]);
    await settle();
    expect(t.controller.snapshot().locale).toBe("it");
  });

  it("keeps the browser's languages when the system locale fails", async () => {
    const t = setUp({ browser: ["ja-JP"], system: () => Promise.reject(new Error("no locale")) });
    await t.controller.start();
    expect(t.controller.snapshot()).toMatchObject({ locale: "ja", ready: true });
  });

  it("is ready without a store that opens, and without local storage that reads", async () => {
    const t = setUp({ browser: ["fr"] });
    t.storage.broken = true;
    t.env.openStore = () => Promise.reject("no store");
    await t.controller.start();
    expect(t.controller.snapshot()).toMatchObject({ locale: "fr", preference: "system", ready: true });
  });

  it("ignores other keys of local storage", async () => {
    const t = setUp({ stored: "de" });
    await t.controller.start();
    t.fromOtherWindow("theme", "ko");
    t.fromOtherWindow(null, "ko");
    expect(t.controller.snapshot().preference).toBe("de");
    t.fromOtherWindow(LANGUAGE_STORAGE_KEY, "ko");
    expect(t.controller.snapshot().preference).toBe("ko");
  });

  // Changes that arrive while the first store read is out, from each place.
  it.each([
    ["a choice in this window", (t: ReturnType<typeof setUp>) => t.controller.choose("es")],
    ["another window's store change", (t: ReturnType<typeof setUp>) => t.store.changeFromElsewhere("preference", "es")],
  ])("%s during the first store read wins over it", async (_name, change) => {
    const t = setUp({ stored: "de" });
    t.store.holdReads();
    const started = t.controller.start();
    while (t.store.live === 0) await settle();
    change(t);
    t.store.releaseReads();
    await started;
    expect(t.controller.snapshot().preference).toBe("es");
  });

  it("tells subscribers until they leave", async () => {
    const t = setUp();
    await t.controller.start();
    const heard = vi.fn();
    const leave = t.controller.subscribe(heard);
    t.controller.choose("de");
    expect(heard).toHaveBeenCalledTimes(1);
    leave();
    t.controller.choose("fr");
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe("choices without the desktop store", () => {
  it("are kept in local storage, and a failure there is reported", () => {
    const t = setUp();
    delete t.env.openStore;
    t.controller.choose("de");
    expect(t.storage.items.get(LANGUAGE_STORAGE_KEY)).toBe("de");
    expect(t.controller.snapshot()).toMatchObject({ preference: "de", saveError: false });
    t.storage.broken = true;
    t.controller.choose("fr");
    expect(t.controller.snapshot()).toMatchObject({ preference: "fr", saveError: true });
  });

  it("report a failure when there is no local storage either", () => {
    const t = setUp();
    delete t.env.openStore;
    delete t.env.storage;
    t.controller.choose("de");
    expect(t.controller.snapshot()).toMatchObject({ preference: "de", saveError: true });
  });
});
