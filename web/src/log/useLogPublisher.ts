import { useCallback, useEffect, useRef, useState } from "react";
import { LogPublisher, type LogSource } from "./logPublisher";
import { sendPublication } from "./publication";

/**
 * Publishes the main window's log to the log window while `enabled` and
 * opens that window with `open`; `error` is set while the last opening failed.
 */
export function useLogPublisher(source: LogSource, enabled = true): { open: (title: string) => Promise<void>; error: boolean } {
  const [error, setError] = useState(false);
  const publisher = useRef<LogPublisher | null>(null);
  publisher.current ??= new LogPublisher(source, sendPublication);
  useEffect(() => {
    if (!enabled) return;
    const current = publisher.current!;
    current.start();
    return () => current.stop();
  }, [enabled]);
  const open = useCallback(async (title: string) => {
    setError(false);
    try {
      await publisher.current!.open(title);
    } catch (failure) {
      console.error("Could not open the log:", failure);
      setError(true);
    }
  }, []);
  return { open, error };
}
