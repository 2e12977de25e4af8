// The preferences the worker reads from settings.json.
import { readRightClickPreference, readSetting } from "../shellMenu/preferences";
import { StoreClient } from "../bridge/store";
import { SETTINGS_STORE_FILE } from "../preferences/preferences";

export const readQuickSetting = readSetting;
export { readRightClickPreference };

/** max(1, the stored max_concurrent_tasks) or 3 for 0, missing or non-numbers; 1 when the store throws. */
export async function readQuickConcurrency(store: { get(key: string): Promise<unknown> } = new StoreClient(SETTINGS_STORE_FILE)): Promise<number> {
  try {
    const stored = await store.get("max_concurrent_tasks");
    const value = stored && typeof stored === "object" ? (stored as { value?: unknown }).value : stored;
    return Math.max(1, Number(value) || 3);
  } catch {
    return 1;
  }
}
