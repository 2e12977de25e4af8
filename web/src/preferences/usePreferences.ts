import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { desktopMemoryLimit } from "./desktopMemoryLimit";
import type { PreferenceKey, Preferences } from "./preferences";
import { PreferencesController, type PreferencesEnvironment } from "./preferencesController";
import { openStoreFile } from "./store";

export { pendingPreferenceSaves } from "./preferencesController";

const desktopEnvironment: PreferencesEnvironment = {
  openStore: openStoreFile,
  memoryDefault: () => desktopMemoryLimit.getDefaultMaxInMemoryFileSizeMB(),
};

export interface PreferencesHook {
  values: Preferences;
  update: <K extends PreferenceKey>(key: K, value: Preferences[K]) => Promise<void>;
  ready: boolean;
  error: boolean;
  memoryDefault: number;
}

/** This window's copy of the preference record, kept in step with "settings.json". */
export function usePreferences(environment: PreferencesEnvironment = desktopEnvironment): PreferencesHook {
  const [controller] = useState(() => new PreferencesController(environment));
  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);
  const { values, ready, error, memoryDefault } = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const update = useCallback(
    <K extends PreferenceKey>(key: K, value: Preferences[K]) => controller.update(key, value),
    [controller],
  );
  return { values, update, ready, error, memoryDefault };
}
