// A tool run's own output lines. The native runner sends the lines of a run
// started with a logId to the calling window as "tool-log://lines" with
// {logId, text}, the lines that arrived together in their order joined by
// "\n" (one string crosses faster than hundreds); the older
// "ffmpeg-log" event carries lines without their run, so with several runs at
// once only the id tells whose line it is.
import { listen } from "../bridge";

const LOG_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** A fresh id for one run: 1 to 64 of [A-Za-z0-9_-], as call_local_tool's logId takes it. */
export function newLogId(): string {
  const id =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
  if (!LOG_ID.test(id)) throw new Error("Could not make a log id");
  return id;
}

export const isLogId = (value: unknown): value is string => typeof value === "string" && LOG_ID.test(value);

export const TOOL_LINES_EVENT = "tool-log://lines";

/**
 * Hands each line of the run `logId` to `log`, once and in order; lines of
 * other runs and malformed payloads (or lines) are ignored. Resolves with the
 * function that stops listening.
 */
export function listenToolLines(logId: string, log: (line: string) => void): Promise<() => void> {
  return listen<{ logId?: unknown; text?: unknown } | null>(TOOL_LINES_EVENT, (event) => {
    const payload = event.payload;
    if (!payload || payload.logId !== logId || typeof payload.text !== "string") return;
    for (const line of payload.text.split("\n")) log(line);
  });
}
