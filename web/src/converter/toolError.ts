// The tool's own words for a failed run, found in the window's log, for the
// "Conversion failed" message.

const PREFIXES = /^(?:\s*\[[^\]]*\])+\s*/;
const STOP = /Error|Task finished|aost#|af#/;

/**
 * The tool error in the log text: a "No such filter: 'name'" phrase, or a
 * "… is not supported by …" line with the "Supported …" line after it (within
 * 10 lines) and the single-word entries listed below that (up to 20, to an
 * empty line or a line naming an error, the end of a task or an encoder
 * stream), each indented by two spaces. Null when the log holds neither, or
 * the second form found fewer than two lines.
 */
export function extractToolError(log: string): string | null {
  const lines = log.split("\n");
  for (const line of lines) {
    const filter = /No such filter: '([^']*)'/.exec(line);
    if (filter) return `No such filter: '${filter[1]}'`;
  }
  const at = lines.findIndex((line) => line.includes("is not supported by"));
  if (at < 0) return null;
  const found = [lines[at]!.replace(PREFIXES, "")];
  const supported = lines.slice(at + 1, at + 11).findIndex((line) => line.includes("Supported"));
  if (supported >= 0) {
    const from = at + 1 + supported;
    found.push(lines[from]!.replace(PREFIXES, ""));
    for (const line of lines.slice(from + 1, from + 21)) {
      if (line.trim() === "" || STOP.test(line)) break;
      const entry = line.slice(line.lastIndexOf("]") + 1).trim();
      if (/^\w+$/.test(entry)) found.push(`  ${entry}`);
    }
  }
  return found.length >= 2 ? found.join("\n") : null;
}

/**
 * The text a conversion's log callback adds for one value: an error-like
 * value gives its message; the runtime's own "Aborted()" (an engine stopped
 * on purpose) gives null, as it tells the user nothing.
 */
export function runLogText(value: unknown): string | null {
  const text = value instanceof Error ? value.message : String(value);
  return text === "Aborted()" ? null : text;
}
