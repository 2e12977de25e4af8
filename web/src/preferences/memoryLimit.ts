// The largest input, in megabytes, that the pages handle entirely in
// memory: the stored preference when it is a positive finite number, else
// the platform default (asked once per page).

import { MAX_IN_MEMORY_STORE_KEY, megabytesToBytes, memoryLimitMB, platformMemoryDefaultMB, SETTINGS_STORE_FILE, SYNC_FALLBACK_MB } from "./preferences";
import type { OpenStore } from "./storeFile";

export interface MemoryLimitEnvironment {
  platform: () => Promise<string>;
  openStore: OpenStore;
}

export interface MemoryLimit {
  getDefaultMaxInMemoryFileSizeMB(): Promise<number>;
  getMaxInMemoryFileSizeMB(): Promise<number>;
  getMaxInMemoryFileSizeBytes(): Promise<number>;
}

export function createMemoryLimit(env: MemoryLimitEnvironment): MemoryLimit {
  let platformDefault: Promise<number> | undefined;

  const getDefaultMaxInMemoryFileSizeMB = () =>
    (platformDefault ??= env.platform().then(platformMemoryDefaultMB, (error) => {
      console.error("Could not detect platform, using conservative default:", error);
      return SYNC_FALLBACK_MB;
    }));

  const getMaxInMemoryFileSizeMB = async () => {
    const fallback = await getDefaultMaxInMemoryFileSizeMB();
    try {
      const store = await env.openStore(SETTINGS_STORE_FILE, { autoSave: false });
      return memoryLimitMB(await store.get(MAX_IN_MEMORY_STORE_KEY), fallback);
    } catch (error) {
      console.error("Could not load max in-memory file size from settings:", error);
      return fallback;
    }
  };

  return {
    getDefaultMaxInMemoryFileSizeMB,
    getMaxInMemoryFileSizeMB,
    getMaxInMemoryFileSizeBytes: async () => megabytesToBytes(await getMaxInMemoryFileSizeMB()),
  };
}
