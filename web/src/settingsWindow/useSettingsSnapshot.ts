import { useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { followSnapshots } from "../relay/relay";
import type { SettingsPayload } from "./payload";

export const SETTINGS_SNAPSHOT_EVENT = "settings://snapshot";

interface SettingsSnapshot {
  revision: number;
  data: unknown;
}

/** The payload the main window published last (null before any), kept current. */
export function useSettingsSnapshot(): { snapshot: SettingsPayload | null; error: boolean } {
  const [snapshot, setSnapshot] = useState<SettingsPayload | null>(null);
  const [error, setError] = useState(false);
  useEffect(
    () =>
      followSnapshots<SettingsSnapshot>({
        listen: (handler) => listen<SettingsSnapshot>(SETTINGS_SNAPSHOT_EVENT, ({ payload }) => handler(payload)),
        read: () => invoke<SettingsSnapshot>("settings_snapshot"),
        apply: (copy) => setSnapshot(copy.data && typeof copy.data === "object" ? (copy.data as SettingsPayload) : null),
        onError: (failure) => {
          console.error("Could not read settings:", failure);
          setError(true);
        },
      }),
    [],
  );
  return { snapshot, error };
}
