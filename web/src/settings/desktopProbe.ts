// How the main window reads its sources' facts on the desktop: the file's
// size and time for the cache key, FFmpeg's stored location for the read.
import { stat as statPath } from "../bridge/fs";
import { SETTINGS_STORE_FILE, unwrapStored } from "../preferences/preferences";
import { openStoreFile } from "../preferences/store";
import type { ProbeEnvironment } from "./useConversionSettings";

export const desktopProbe: ProbeEnvironment = {
  async stat(path) {
    const info = await statPath(path);
    return { size: info.size, mtimeMs: info.mtime };
  },
  async ffmpegLocation() {
    try {
      const store = await openStoreFile(SETTINGS_STORE_FILE, { autoSave: false });
      const value = unwrapStored(await store.get("ffmpeg_install_location"));
      return typeof value === "string" ? value : "";
    } catch {
      return "";
    }
  },
};
