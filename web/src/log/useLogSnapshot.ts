import { useCallback, useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { LogReader, type LogChanges } from "./logReader";

export const LOG_SNAPSHOT_EVENT = "log://snapshot";

/**
 * The main window's log as last published, kept current. `changes` hands a
 * view what changed since it last asked (see LogReader.takeChanges).
 */
export function useLogSnapshot(): { text: string; error: boolean; changes: () => LogChanges } {
  const [text, setText] = useState("");
  const [error, setError] = useState(false);
  const [reader] = useState(() => new LogReader());
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    let reading = false;
    const fail = (failure: unknown) => {
      if (stopped) return;
      console.error("Could not read the log:", failure);
      setError(true);
    };
    const take = (snapshot: unknown) => {
      if (stopped) return;
      if (reader.apply(snapshot)) setText(reader.text);
      // Additions that follow nothing shown: the whole text they extend comes with a read.
      if (reader.behind && !reading && reader.revision >= 0) void read();
    };
    const read = async () => {
      reading = true;
      try {
        const reply = await invoke("log_snapshot");
        reading = false;
        take(reply);
      } catch (failure) {
        reading = false;
        fail(failure);
      }
    };
    void (async () => {
      try {
        const stop = await listen(LOG_SNAPSHOT_EVENT, ({ payload }) => take(payload));
        if (stopped) return stop();
        unlisten = stop;
      } catch (failure) {
        return fail(failure);
      }
      await read();
    })();
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [reader]);
  const changes = useCallback(() => reader.takeChanges(), [reader]);
  return { text, error, changes };
}
