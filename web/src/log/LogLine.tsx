// The converter's log line: the newest line of the window's log in a
// button that opens the log window, where the whole log is read.
import type { LogStore } from "./logStore";
import { useLogSize } from "./useLog";

// A redraw of the window costs about 5 ms of CPU without a GPU (the engine
// composites the whole window for a line of text): a tool printing lines
// all the time would draw it 60 times a second, which nobody can read.
// Ten a second still shows it live.
export const LOG_LINE_SPACING_MS = 100;

export function LogLine({ store, onOpen }: { store: LogStore; onOpen?: () => void }) {
  const size = useLogSize(store, LOG_LINE_SPACING_MS);
  const newest = size > 0 ? store.line(size - 1)! : "";
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm h-auto min-h-0 justify-start overflow-hidden whitespace-nowrap text-left font-mono text-xs font-normal normal-case"
      data-testid="log-line"
      title={newest}
      onClick={onOpen}
    >
      <span className="truncate">{newest}</span>
    </button>
  );
}
