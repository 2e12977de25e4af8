// The window's own log: what the converter and its drivers write, read by
// the log line now and by the log window's list later. End-to-end tests and
// the benchmarks read it through a frozen accessor on the window, since the
// view shows only the newest line.
import { LogStore, type TimedLine } from "./logStore";

export const windowLog = new LogStore();

export interface LogAccess {
  size(): number;
  text(from?: number, to?: number): string;
  since(time: number): TimedLine[];
}

if (typeof window !== "undefined" && !("__MORVANE_LOG__" in window)) {
  const access: LogAccess = Object.freeze({
    size: () => windowLog.size,
    text: (from?: number, to?: number) => windowLog.text(from, to),
    since: (time: number) => windowLog.since(time),
  });
  Object.defineProperty(window, "__MORVANE_LOG__", { value: access });
}
