// The ImageMagick driver: one conversion step as one ImageMagick run through
// the native tool runner. The step's settings use the FFmpeg settings' names;
// they become read settings, the input with its frame selection, frame
// operations, output settings and the fixed tails the target format needs.
import { invoke } from "../bridge";
import { cropBeforeResize } from "../controls/resize";
import { type ConversionInput, extensionOf, stemOf } from "../converter/files";
import { host } from "../converter/host";
import { conversionInvoke } from "../converter/session";
import { listenToolLines, newLogId } from "../log/toolLines";
import { filterArgsForTool } from "./argumentWhitelists";
import { type ConversionOutput, formatFfmpegCommandArguments } from "./ffmpeg";
import { cleanupLocalTemporaryPaths } from "./localCleanup";
import { stepInput, stepOutput } from "./stepFiles";

export { cleanupLocalTemporaryPaths } from "./localCleanup";

export const MAGICK_MISSING = "ImageMagick is required for this conversion, please install it in the settings of the app.";

type Log = (line: string) => void;

const RAW_INPUTS: ReadonlySet<string> = new Set(["dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "sr2", "raw"]);
const PDF_RASTER_OUTPUTS: ReadonlySet<string> = new Set(["jpg", "jpeg", "png", "gif", "tiff", "webp", "bmp"]);
const SWITCH_OPERATORS: ReadonlySet<string> = new Set([
  "-auto-gamma", "-auto-level", "-coalesce", "-deconstruct", "-despeckle", "-flatten", "-normalize",
]);

// The coder each ordinary raster input is read with. Naming it keeps
// ImageMagick from sniffing the bytes, so a file that only claims to be a
// picture cannot be read as a drawing or scripting format. Both ImageMagick
// 6 and 7 know these names ("jpg" and "tif" are only aliases there).
export const INPUT_CODERS: Readonly<Record<string, string>> = {
  png: "png", jpg: "jpeg", jpeg: "jpeg", gif: "gif", bmp: "bmp", tif: "tiff", tiff: "tiff", webp: "webp",
  ico: "ico", tga: "tga", pcx: "pcx", psd: "psd", heic: "heic", avif: "avif",
};

const ICO_SIZES = [256, 128, 64, 48, 32, 16];
// "-90" (a negative number) and "+10+10" (a geometry) are values.
const isOption = (arg: string) => (arg.startsWith("-") && !/^-\d+(\.\d+)?$/.test(arg)) || /^\+[A-Za-z]/.test(arg);

export interface MagickCommandRequest {
  inputPath: string;
  outputPath: string;
  inputExtension: string;
  outputFormat: string;
  extraArgs?: readonly string[];
  logCallback?: Log;
}

/**
 * A selection text as ImageMagick's zero-based list, or null for an empty
 * text. One-based lists are lowered by one; `single` allows one number only.
 */
function parseSelection(text: string, label: string, { oneBased, single }: { oneBased: boolean; single: boolean }): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const invalid = () => new Error(`Invalid ${label} selection: ${text}`);
  const min = oneBased ? 1 : 0;
  const shift = oneBased ? 1 : 0;
  if (single && !/^\d+$/.test(trimmed)) throw invalid();
  const items = trimmed.split(",").map((item) => {
    const range = /^(\d+)(?:-(\d+))?$/.exec(item.trim());
    if (!range) throw invalid();
    const a = Number(range[1]);
    if (a < min) throw invalid();
    if (range[2] === undefined) return String(a - shift);
    const b = Number(range[2]);
    if (b < min || b < a) throw invalid();
    return `${a - shift}-${b - shift}`;
  });
  return items.join(",");
}

const booleanText = (value: string | undefined): boolean | null => {
  const lower = value?.toLowerCase();
  return lower === "true" ? true : lower === "false" ? false : null;
};

/** The ImageMagick argument list for one step; fails with one sentence for a setting it cannot honour. */
export function buildMagickCommandArgs(request: MagickCommandRequest): string[] {
  const { inputPath, outputPath } = request;
  const log: Log = request.logCallback ?? (() => {});
  const input = request.inputExtension.toLowerCase();
  const output = request.outputFormat.toLowerCase();
  const pdfRaster = input === "pdf" && PDF_RASTER_OUTPUTS.has(output);
  const raw = RAW_INPUTS.has(input);
  const ico = output === "ico";
  const pcx = output === "pcx";
  const psd = output === "psd";

  const args = cropBeforeResize(filterArgsForTool(request.extraArgs ?? [], "imagemagick", log));
  const readSettings: string[] = [];
  const frameOps: string[] = [];
  let frameDeletion: string[] = [];
  const settings: string[] = [];
  let selection: string | null = null;
  let dither: string[] | null = null;
  let flattenColour: string | null = null;
  let padding: string | null = null;
  let density = false;
  let deconstruct = false;
  let optimize = false;
  let noAutoBright = false;

  for (let i = 0; i < args.length; i++) {
    const arg = args[i]!;
    const next = args[i + 1];
    const value = (): string => {
      if (next === undefined || next.startsWith("-")) throw new Error(`ImageMagick option ${arg} requires a value`);
      i++;
      return next;
    };
    // A switch's optional true/false, taken along when present.
    const switchedOn = (): boolean => {
      const given = booleanText(next);
      if (given === null) return true;
      i++;
      return given;
    };

    if (arg === "-lossless") {
      const v = value();
      if (output !== "webp") throw new Error(`Lossless encoding is not supported by this ${output} control`);
      settings.push("-define", `webp:lossless=${v === "1" ? "true" : "false"}`, "-define", "webp:exact=true");
    } else if (arg === "-density") {
      const v = value();
      if (raw || pdfRaster) {
        readSettings.push("-density", v);
        density = true;
        log(`Setting input density: ${v} DPI`);
      } else {
        settings.push("-density", v);
      }
    } else if (arg === "-page" && input === "pdf") {
      const v = value();
      selection = parseSelection(v, "PDF page", { oneBased: true, single: true });
      log(`Selecting PDF page(s): ${v}`);
    } else if (arg === "-scene") {
      const v = value();
      selection = parseSelection(v, "frame", { oneBased: false, single: ico || pcx });
      log(`Selecting input frame(s): ${v}`);
    } else if (arg === "-quality") {
      settings.push("-quality", value());
    } else if (arg === "-resize" || arg === "-geometry") {
      const v = value();
      settings.push("-resize", v);
      const fill = /^(\d+x\d+)\^$/i.exec(v);
      if (fill) settings.push("-gravity", "center", "-extent", fill[1]!, "+gravity", "+repage");
    } else if (SWITCH_OPERATORS.has(arg)) {
      if (!switchedOn()) continue;
      if (arg === "-coalesce") {
        if (!frameOps.includes("-coalesce")) frameOps.push("-coalesce");
      } else if (arg === "-deconstruct") {
        deconstruct = true;
      } else {
        if (arg === "-auto-level" && raw && !noAutoBright) {
          noAutoBright = true;
          readSettings.push("-define", "dng:no-auto-bright=true");
          log("Disabling RAW decoder auto-bright before applying Auto Level");
        }
        settings.push(arg);
      }
    } else if (arg === "-optimize") {
      if (switchedOn()) {
        optimize = true;
        log("Optimizing animation layers");
      }
    } else if (arg === "-contrast-stretch") {
      const given = booleanText(next);
      if (given === false) {
        i++;
        continue;
      }
      let amount = "0.15%x0.15%";
      if (given === true) i++;
      else if (next !== undefined && !isOption(next)) amount = args[++i]!;
      settings.push("-contrast-stretch", amount);
      log("Applying contrast stretch");
    } else if (arg === "-dither") {
      const v = value();
      const lower = v.toLowerCase();
      if (lower === "none") dither = ["+dither"];
      else if (lower === "riemersma") dither = ["-dither", "Riemersma"];
      else if (lower === "floyd-steinberg" || lower === "floydsteinberg") dither = ["-dither", "FloydSteinberg"];
      else dither = ["-dither", v];
    } else if (arg === "-vf") {
      const v = value();
      const crop = /crop=(\d+):(\d+):(\d+):(\d+)(?![\d.])/.exec(v);
      if (crop) {
        const geometry = `${crop[1]}x${crop[2]}+${crop[3]}+${crop[4]}`;
        settings.push("+repage", "-crop", geometry, "+repage");
        log(`Converting FFmpeg crop to ImageMagick: ${geometry}`);
      } else {
        log(`Skipping non-crop vf filter for ImageMagick: ${v}`);
      }
    } else if (arg === "-background") {
      const v = value();
      const clear = ["transparent", "none"].includes(v.toLowerCase());
      if (!clear) {
        flattenColour = v;
        settings.push("-background", v);
      }
      if (ico || pcx) padding = clear ? "none" : v;
    } else if (!isOption(arg)) {
      log(`Skipping FFmpeg-specific value: ${arg}`);
    } else {
      settings.push(arg);
      if (next !== undefined && !isOption(next)) settings.push(args[++i]!);
    }
  }

  if (dither) {
    const colors = settings.indexOf("-colors");
    if (colors >= 0) settings.splice(colors, 0, ...dither);
    else {
      settings.push(...dither, "-colors", "128");
      log("Applying dithering with the default 128-colour palette");
    }
  }

  if (pdfRaster && !density) {
    readSettings.push("-density", "300");
    log("Adding default high quality density (300 DPI) for PDF conversion");
  }

  if (ico) {
    let canvas: string | null = null;
    const resize = settings.lastIndexOf("-resize");
    if (resize < 0) {
      settings.push("-resize", "48x48");
      log("Using default ICO size: 48x48");
      canvas = "48x48";
    } else if (settings[resize + 1]?.toLowerCase() === "multi") {
      settings.splice(resize, 2, "-define", `icon:auto-resize=${ICO_SIZES.join(",")}`);
      log(`Creating multi-resolution ICO with sizes: ${ICO_SIZES.join(", ")}`);
    } else {
      const square = /^(\d+)x(\d+)$/i.exec(settings[resize + 1] ?? "");
      if (square && square[1] === square[2]) canvas = `${square[1]}x${square[2]}`;
    }
    if (canvas) settings.push("-background", padding ?? "none", "-gravity", "center", "-extent", canvas);
  }

  const singleGifFrame = input === "gif" && (ico || pcx);
  const index = selection ?? (pcx || singleGifFrame || (input === "ico" && (output === "ico" || output === "webp")) ? "0" : null);
  const coder = INPUT_CODERS[input];
  let source = coder ? `${coder}:${inputPath}` : inputPath;
  if (singleGifFrame) {
    if (!frameOps.includes("-coalesce")) {
      frameOps.push("-coalesce");
      log("Coalescing GIF animation frames onto their logical canvas");
    }
    const n = Number(index);
    frameDeletion = n === 0 ? ["-delete", "1--1"] : ["-delete", `0-${n - 1},${n + 1}--1`];
    log(`Retaining coalesced GIF frame ${n}`);
  } else if (index !== null) {
    source += `[${index}]`;
  }

  const tails: string[] = [];
  if (pcx) tails.push("-background", padding ?? "none", "-gravity", "northwest", "-extent", "%[fx:ceil(w/2)*2]x%[h]");
  if (flattenColour) tails.push("-alpha", "remove", "-alpha", "off");
  if (deconstruct) tails.push("-layers", "CompareAny");
  if (optimize) tails.push("-layers", "Optimize");
  if (psd && settings.includes("-colors")) {
    const colorspace = settings.lastIndexOf("-colorspace");
    const space = colorspace >= 0 ? (settings[colorspace + 1] ?? "").toLowerCase() : "";
    tails.push("-type", space === "cmyk" ? "ColorSeparationAlpha" : space === "gray" || space === "grey" ? "GrayscaleAlpha" : "TrueColorAlpha");
  }
  return [...readSettings, source, ...frameOps, ...frameDeletion, ...settings, ...tails, outputPath];
}

const messageOf = (error: unknown): string => {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : error ? String(error) : "";
};

/**
 * Whether a failure means ImageMagick could not be started: only the
 * runner's start failure, or a failure with no text at all. A tool that
 * started and failed ("No such file" for a missing input among them)
 * reports its own error.
 */
export function isMagickMissingError(error: unknown): boolean {
  const message = messageOf(error).trim();
  if (!message || message === "undefined") return true;
  return /^error calling magick:\s*could not start /i.test(message);
}

async function savedMagickLocation(): Promise<string> {
  try {
    const value = await host().setting("magick_install_location");
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

/**
 * Converts one step with ImageMagick. Answers the output record; fails with
 * the missing-ImageMagick sentence, or "ImageMagick conversion failed: " and
 * the reason. The input copy, and the output it made when the step failed,
 * are removed.
 */
export async function magick_local(
  file: ConversionInput,
  outputFormat: string,
  _engineOptions: unknown,
  log: Log,
  args: readonly string[],
  originalPath: string | null = null,
  outputPath: string | null = null,
): Promise<ConversionOutput> {
  const format = outputFormat.toLowerCase();
  const inputExtension = extensionOf(file.name);
  const filename = `${stemOf(file.name)}.${format}`;
  if (originalPath) log(`Original file path: ${originalPath}`);
  // Read while the step's files are prepared (it never fails): one round trip less before the run.
  const savedLocation = savedMagickLocation();

  let inputCopy: string | null = null;
  let createdOutput: string | null = null;
  let output: string | null = null;
  let succeeded = false;
  let unlisten: (() => void) | null = null;
  try {
    const source = await stepInput(file, originalPath, inputExtension, log);
    const input = source.path;
    inputCopy = source.copy;
    const target = await stepOutput(outputPath, filename, format, log);
    output = target.path;
    createdOutput = target.created;

    log(`Local ImageMagick: converting ${file.name} -> ${filename}`);
    const command = buildMagickCommandArgs({
      inputPath: input,
      outputPath: output,
      inputExtension,
      outputFormat: format,
      extraArgs: args,
      logCallback: log,
    });
    log(`Local ImageMagick command: magick ${formatFfmpegCommandArguments(command)}`);

    // This run's lines only: other runs of the batch print at the same time.
    const manualToolPath = await savedLocation;
    const logId = newLogId();
    unlisten = await listenToolLines(logId, log);
    const answer = await conversionInvoke<string | null>("call_local_tool", {
      tool: "magick",
      args: command,
      manualToolPath,
      workingDir: null,
      logId,
    });
    log(answer ? answer : "Local Magick finished successfully");
    succeeded = true;
    return { tempFilePath: output, filename };
  } catch (error) {
    const message = messageOf(error);
    if (isMagickMissingError(error)) {
      log(message);
      throw new Error(MAGICK_MISSING);
    }
    throw new Error(`ImageMagick conversion failed: ${message || "Unknown error"}`);
  } finally {
    unlisten?.();
    // Plain invoke: the clean-up must also run after a cancel.
    await cleanupLocalTemporaryPaths(
      {
        always: [inputCopy],
        outputs: [createdOutput],
        succeeded,
        preserve: [originalPath, outputPath, succeeded ? output : null],
      },
      log,
      (path) => invoke("remove_owned_temp_file", { filePath: path }),
    );
  }
}
