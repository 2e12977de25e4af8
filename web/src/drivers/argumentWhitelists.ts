// Reduces an argument array to the options a tool may receive. Settings of
// another tool (after a route changed tools, or in a mixed batch) and the
// page's private settings never reach a command line; each drop is logged.

import toolArguments from "../../../config/tool_arguments.json";

export const ARG_FILTER_TOOLS = {
  FFMPEG: "ffmpeg",
  IMAGEMAGICK: "imagemagick",
  PANDOC: "pandoc",
  LIBREOFFICE: "libreoffice",
  AFCONVERT: "afconvert",
  ICONUTIL: "iconutil",
  PDF_COMPRESSION: "pdf_compression",
} as const;

export type ArgFilterTool = (typeof ARG_FILTER_TOOLS)[keyof typeof ARG_FILTER_TOOLS];
export type LogLine = (line: string) => void;

const names = (text: string): ReadonlySet<string> => new Set(text.trim().split(/\s+/));

// The lists of the four tools the native side also checks live in one table
// with the native option rules (config/tool_arguments.json), so the two
// cannot drift: the native check passes every name here except its
// "pageOnly" ones (tests/native/tool_runner/arguments_test.cpp holds it to
// that). Pandoc options that run programs, read or write files the
// arguments name, fetch over the network or turn off certificate checks are
// left out: an argument array may come from saved settings or a right-click
// job, and the driver adds the few of these it needs itself, after this filter.
const SHARED = toolArguments;

// Pandoc's PDF engines, by name only: a path would run any program.
const PDF_ENGINES = names(SHARED.pandoc.pdfEngines);

export const TOOL_WHITELISTS: Readonly<Record<ArgFilterTool, ReadonlySet<string>>> = {
  ffmpeg: names(SHARED.ffmpeg.page),
  imagemagick: names(SHARED.imagemagick.page),
  pandoc: names(SHARED.pandoc.page),
  libreoffice: names(SHARED.libreoffice.page),
  afconvert: names(`
    f file d data b bitrate q quality s strategy c channels m channelmap l channellayout r src-quality
    src-complexity o prime-method prime-override codec-manuf dither mix u userproperty ud ue decode-formatid
    read-track offset soundcheck-generate soundcheck-read anchor-loudness anchor-generate media-kind
    generate-hash copy-hash check-hash gapless-before gapless-after condensed-framing no-filler v verbose t tag
    leaks profile
  `),
  iconutil: names("c convert o output"),
  pdf_compression: names("compressionLevel"),
};

// FFmpeg options whose value may itself begin with "-".
const DASH_VALUE_OPTIONS = names("fflags gifflags itsoffset map map_chapters map_metadata sseof stream_loop");
const STREAM_SPECIFIER = /^(?:\d+|[vasdtxV](?::\d+)?)$/;
const NEGATIVE_NUMBER = /^-\d+(\.\d+)?$/;

const isKnownTool = (tool: unknown): tool is ArgFilterTool =>
  typeof tool === "string" && Object.hasOwn(TOOL_WHITELISTS, tool);

interface ParsedFlag {
  flag: string;
  name: string;
  inline: string | undefined;
}

function parseFlag(arg: string): ParsedFlag {
  const eq = arg.indexOf("=");
  const flag = eq < 0 ? arg : arg.slice(0, eq);
  return { flag, name: flag.replace(/^-+/, ""), inline: eq < 0 ? undefined : arg.slice(eq + 1) };
}

function accepts(tool: ArgFilterTool, name: string): boolean {
  const list = TOOL_WHITELISTS[tool];
  if (list.has(name)) return true;
  if (tool !== "ffmpeg") return false;
  // c:v:0 and b:a:1 pass through their entries c:v and b:a.
  for (let at = name.indexOf(":"); at > 0; at = name.indexOf(":", at + 1)) {
    if (list.has(name.slice(0, at)) && STREAM_SPECIFIER.test(name.slice(at + 1))) return true;
  }
  return false;
}

const isAcceptedFlag = (tool: ArgFilterTool, arg: string | undefined) =>
  typeof arg === "string" && arg.startsWith("-") && !NEGATIVE_NUMBER.test(arg) && accepts(tool, parseFlag(arg).name);

// ImageMagick's "+option" form (+write, +profile…) is an option like "-option";
// "+10+10" (a geometry) stays a value.
const PLUS_OPTION = /^\+[A-Za-z]/;
const isOption = (tool: ArgFilterTool, arg: string) =>
  (arg.startsWith("-") && !NEGATIVE_NUMBER.test(arg)) || (tool === "imagemagick" && PLUS_OPTION.test(arg));

const takesAsValue = (arg: string | undefined, tool?: ArgFilterTool) =>
  typeof arg === "string" &&
  (!arg.startsWith("-") || NEGATIVE_NUMBER.test(arg)) &&
  !(tool === "imagemagick" && PLUS_OPTION.test(arg));

function textArgs(args: unknown): string[] {
  if (!Array.isArray(args)) return [];
  return args.filter((a) => typeof a === "string" || typeof a === "number").map(String);
}

const noLog: LogLine = () => {};

/** The arguments the tool may receive; an empty or missing array gives []. An unknown tool key filters nothing. */
export function filterArgsForTool(args: unknown, tool: unknown, log: LogLine = noLog): string[] {
  const list = textArgs(args);
  if (list.length === 0) return [];
  if (!isKnownTool(tool)) {
    log(`Warning: Unknown tool ${JSON.stringify(String(tool))} - no argument filtering applied`);
    return list;
  }
  const out: string[] = [];
  for (let i = 0; i < list.length; i++) {
    const arg = list[i]!;
    if (!isOption(tool, arg)) {
      log(`Warning: Encountered standalone value ${JSON.stringify(arg)} without a flag - including it`);
      out.push(arg);
      continue;
    }
    const parsed = arg.startsWith("+") ? parseFlag(arg.slice(1)) : parseFlag(arg);
    const { name, inline } = parsed;
    const flag = arg.startsWith("+") ? `+${parsed.flag}` : parsed.flag;
    const next = list[i + 1];
    // No tool but FFmpeg (which reads "-name" however many dashes) takes
    // three dashes; such a spelling would only slip past later checks.
    const tooManyDashes = tool !== "ffmpeg" && arg.startsWith("---");
    if (!tooManyDashes && accepts(tool, name)) {
      out.push(tool === "ffmpeg" ? `-${name}` : flag);
      if (inline !== undefined) {
        out.push(inline);
        continue;
      }
      const dashValue = tool === "ffmpeg" && DASH_VALUE_OPTIONS.has(name) && next !== undefined && !isAcceptedFlag(tool, next);
      if (next !== undefined && (takesAsValue(next, tool) || dashValue)) out.push(list[++i]!);
      continue;
    }
    if (inline === undefined && takesAsValue(next, tool)) {
      log(`Filtered out incompatible argument for ${tool}: ${flag} ${next}`);
      i++;
    } else {
      log(`Filtered out incompatible argument for ${tool}: ${flag}`);
    }
  }
  return out;
}

/** Whether a Pandoc argument list holds the long option (or "-s" for standalone). */
export function hasPandocOption(args: readonly string[], name: string): boolean {
  return textArgs(args).some(
    (arg) => arg === `--${name}` || arg.startsWith(`--${name}=`) || (name === "standalone" && arg === "-s"),
  );
}

/** Drops a --pdf-engine whose value is not an engine name (a path would run any program). */
function checkPdfEngine(args: string[], log: LogLine): string[] {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    if (arg === "--pdf-engine" || arg.startsWith("--pdf-engine=")) {
      const inline = arg.startsWith("--pdf-engine=");
      const next = args[i + 1];
      // A bare --pdf-engine before another option has no value to take.
      const value = inline ? arg.slice("--pdf-engine=".length) : next !== undefined && !next.startsWith("-") ? next : undefined;
      if (!inline && value !== undefined) i++;
      if (value !== undefined && PDF_ENGINES.has(value)) {
        out.push(...(inline ? [arg] : [arg, value]));
      } else {
        log(`Filtered out incompatible argument for pandoc: --pdf-engine${value === undefined ? "" : ` ${value}`}`);
      }
      continue;
    }
    out.push(arg);
  }
  return out;
}

/**
 * The Pandoc driver's filter: single-dash long options become double-dash,
 * and a "--name=value" option keeps its inline form.
 */
export function filterPandocArgs(args: unknown, log: LogLine = noLog): string[] {
  const list = textArgs(args).map((arg) => {
    if (!arg.startsWith("-") || arg.startsWith("--")) return arg;
    const name = parseFlag(arg).name;
    return name.length > 1 && accepts("pandoc", name) ? `-${arg}` : arg;
  });
  const out: string[] = [];
  let pending: string[] = [];
  const flush = () => {
    out.push(...filterArgsForTool(pending, "pandoc", log));
    pending = [];
  };
  for (const arg of list) {
    if (arg.startsWith("--") && arg.includes("=")) {
      flush();
      if (!arg.startsWith("---") && accepts("pandoc", parseFlag(arg).name)) out.push(arg);
      else filterArgsForTool([arg], "pandoc", log);
      continue;
    }
    pending.push(arg);
  }
  flush();
  return checkPdfEngine(out, log);
}
