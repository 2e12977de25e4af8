import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "../bridge";
import type { SettingsAction, SettingsPayload } from "./payload";
import { SettingsPublisher, type SettingsChannel } from "./settingsPublisher";

const desktopChannel: SettingsChannel = { invoke: (command, args) => invoke(command, args), listen: (event, handler) => listen(event, handler) };

/**
 * Publishes the payload whenever its JSON text changes (and once at mount)
 * while `enabled`, hands the settings window's actions for it to
 * `onAction` (those made for an older context to `onRefused`), and opens the
 * settings window with `open`.
 */
export function useSettingsPublisher(
  enabled: boolean,
  data: SettingsPayload,
  onAction: (action: SettingsAction) => void,
  channel: SettingsChannel = desktopChannel,
  onRefused: (action: SettingsAction) => void = () => {},
): { open: () => Promise<void>; error: boolean } {
  const [error, setError] = useState(false);
  const publisher = useRef<SettingsPublisher | null>(null);
  publisher.current ??= new SettingsPublisher(channel);
  publisher.current.update(data, onAction, onRefused);

  const text = enabled ? JSON.stringify(data) : null;
  useEffect(() => {
    if (text === null) return;
    // A copy of what was rendered, never an object the view may still change.
    publisher.current!.publish(JSON.parse(text) as SettingsPayload).catch((failure) => {
      console.error("Could not publish settings:", failure);
      setError(true);
    });
  }, [text]);

  useEffect(() => (enabled ? publisher.current!.listenForActions() : undefined), [enabled]);

  const open = useCallback(async () => {
    setError(false);
    try {
      await publisher.current!.open();
    } catch (failure) {
      console.error("Could not open settings:", failure);
      setError(true);
    }
  }, []);
  return { open, error };
}
