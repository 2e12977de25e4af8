// The converter's log line: the newest line of the window's log in a
// button that opens the log window, where the whole log is read.
import type { LogStore } from "./logStore";
import { useLogSize } from "./useLog";

export function LogLine({ store, onOpen }: { store: LogStore; onOpen?: () => void }) {
  const size = useLogSize(store);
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
