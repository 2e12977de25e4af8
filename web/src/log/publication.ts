// How the main window's log publications reach the native side: the text as
// a request body, whose bytes the native side takes as they are, where text
// inside the channel's JSON is escaped here and read back character by
// character there (about 100,000 lines a batch). Other commands go through
// the channel.
import { invoke, invokeWithBody } from "../bridge";

const encoder = new TextEncoder();

export function sendPublication(command: string, args: Record<string, unknown>): Promise<unknown> {
  if (command !== "publish_log_snapshot" || typeof args.text !== "string") return invoke(command, args);
  const { text, ...rest } = args;
  return invokeWithBody(command, rest, encoder.encode(text));
}
