// The FFmpeg driver: one conversion step as one or more FFmpeg runs through
// the native tool runner, with the step's private markers consumed, the
// source-aware defaults applied, and every temporary file it made removed.
import { invoke } from "../bridge";
import { isImageFormat, isVideoFormat } from "../catalogue/formats";
import { audioCapabilities } from "../conversion/applicability";
import { AUDIO_CONTAINER_CODECS, VIDEO_CONTAINER_CODECS } from "../conversion/codecs";
import { editedDuration, speedFilterGraph, trimSegments, type TrimEdit } from "../conversion/edits";
import { PRESERVE_ANIMATION_MARKER, PREVIEW_START_MARKER, TRIM_EDIT_MARKER } from "../conversion/markers";
import { isVideoRecompressOnly } from "../conversion/presets";
import { mergeResizeIntoFilter } from "../controls/resize";
import {
  flacHighResolutionArgs,
  keepSourceStreams,
  losslessPixelFormat,
  probeSourceMedia,
  probeSourcesAhead,
  probeSourcesAheadTogether,
  probeSourceStreams,
  sourceFitsContainer,
  type ProbeAhead,
  type SourceProbe,
} from "../controls/sourceProbe";
import { type ConversionInput, extensionOf, isFileReference, stemOf } from "../converter/files";
import { host } from "../converter/host";
import { conversionInvoke, registerStopper } from "../converter/session";
import { listenToolLines, newLogId } from "../log/toolLines";
import { filterArgsForTool } from "./argumentWhitelists";
import {
  addAdditionalArgs,
  forceAudioOnlyOutputArgs,
  normalizeLowRateInputAudioBitrateArgs,
  defaultAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
} from "./ffmpegNormalizers";
import { hasOption, optionValue, valueAfter } from "./ffmpegOptions";
import {
  applySizeBudget,
  buildGifPaletteCommandArgs,
  buildGifPaletteUseFilter,
  buildTwoPassControl,
  measureSource,
  normalizeTwoPassRateControl,
  planOptimizedGifPipeline,
  realMediaQualitySearch,
  removeTwoPassSentinel,
  resolveTwoPassInputSizeBytes,
  selectTwoPassDefaultVideoBitrate,
  type BudgetResult,
  type SourceMeasurement,
} from "./ffmpegStrategies";
import { stepInput, stepOutput } from "./stepFiles";

export {
  buildGifPaletteCommandArgs,
  buildGifPaletteFilters,
  buildGifPaletteUseFilter,
  buildTwoPassControl,
  normalizeTwoPassRateControl,
  parseGifSeekSeconds,
  planOptimizedGifPipeline,
  removeTwoPassSentinel,
  resolveTwoPassInputSizeBytes,
  selectTwoPassDefaultVideoBitrate,
} from "./ffmpegStrategies";

export const FFMPEG_MISSING = "FFmpeg is required for this conversion, please install it in the settings of the app.";

export interface ConversionOutput {
  tempFilePath?: string;
  url?: string;
  blob?: Blob;
  filename: string;
  estimatedBytesPerSecond?: number;
  bundleKind?: string;
  artifactRole?: string;
}

type Log = (line: string) => void;

/** The argument list as one log line; arguments with spaces, quotes or backslashes as JSON strings. */
export function formatFfmpegCommandArguments(args: unknown): string {
  if (!Array.isArray(args)) throw new Error("Tool arguments must be an array");
  return args
    .map((a) => {
      const text = String(a);
      return text !== "" && !/[\s"'\\]/.test(text) ? text : JSON.stringify(text);
    })
    .join(" ");
}

const P = String.raw`ffmpeg(?:\.exe)?`;
const SH = String.raw`(?:sh:\s*\d+:\s*)?`;
const MISSING_PATTERNS = [
  new RegExp(String.raw`^${SH}${P}:\s*(?:command\s+)?not\s+found\b`, "i"),
  new RegExp(String.raw`^${SH}${P}:\s*no\s+such\s+file(?:\s+or\s+directory)?\b`, "i"),
  new RegExp(String.raw`command\s+not\s+found:\s*${P}\b`, "i"),
  new RegExp(String.raw`['"]?${P}['"]?\s+is\s+not\s+recognized\s+as\s+an\s+internal\s+or\s+external\s+command\b`, "i"),
  new RegExp(String.raw`^${P}(?:\s+executable)?\s+(?:was\s+)?not\s+found\b`, "i"),
  new RegExp(String.raw`^(?:could\s+not|cannot|unable\s+to)\s+find\s+(?:the\s+)?${P}(?:\s+executable)?\b`, "i"),
];

export function isFfmpegMissingExecutableResult(text: unknown): boolean {
  if (typeof text !== "string" || !text.trim()) return false;
  return text.split(/\r?\n/).some((line) => {
    const trimmed = line.trim();
    return MISSING_PATTERNS.some((pattern) => pattern.test(trimmed));
  });
}

export function isFfmpegMissingExecutableError(error: unknown): boolean {
  if (error === null || error === undefined || error === "undefined") return false;
  const raw = typeof error === "string" ? error : (error as { message?: unknown }).message;
  if (typeof raw !== "string") return false;
  const message = raw.trim();
  if (!message || message === "undefined") return false;
  if (isFfmpegMissingExecutableResult(message)) return true;
  const lower = message.toLowerCase();
  if (!lower.startsWith("error calling ffmpeg:")) return false;
  const rest = lower.slice("error calling ffmpeg:".length).trim();
  return (
    rest.startsWith("could not start ") ||
    ["no such file", "not found", "the system cannot find the file specified", "os error 2"].some((t) => rest.includes(t)) ||
    /\benoent\b/.test(rest)
  );
}

export const supportsMovFaststart = (format: string): boolean => ["mp4", "mov", "m4v", "f4v"].includes(format.toLowerCase());

/** Removes each distinct path once; never fails; answers what could not be removed. */
export async function cleanupFfmpegTemporaryFiles(
  paths: Iterable<string>,
  log: Log,
  remove: (path: string) => Promise<unknown> = (path) => host().remove(path),
): Promise<{ filePath: string; error: string }[]> {
  const failures: { filePath: string; error: string }[] = [];
  for (const filePath of new Set([...paths].filter(Boolean))) {
    try {
      await remove(filePath);
      log(`Cleaned up FFmpeg temporary file: ${filePath}`);
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      log(`Warning: Could not clean up FFmpeg temporary file ${filePath}: ${reason}`);
      failures.push({ filePath, error: reason });
    }
  }
  return failures;
}

const H26X_CONTAINERS = new Set(["mp4", "mov", "m4v", "mkv", "ts", "m2ts", "mts", "f4v"]);
const RGB_STILL_PIXELS = new Set("rgb24 bgr24 rgba bgra argb abgr rgb0 bgr0 0rgb 0bgr gbrp pal8".split(" "));
const ALAC_LAYOUTS = new Set(["mono", "stereo", "3.0", "4.0", "5.0", "5.1", "6.1(back)", "7.1(wide)"]);
const STREAM_COPY_FLAGS = new Set(["-c", "-codec", "-c:v", "-c:a", "-codec:v", "-codec:a", "-vcodec", "-acodec"]);
const LOSSLESS_CODECS = new Set(["ffv1", "huffyuv", "utvideo", "magicyuv", "png"]);
const isContainer = (format: string) => format in VIDEO_CONTAINER_CODECS || format in AUDIO_CONTAINER_CODECS;
const isVideoContainer = (format: string) => format in VIDEO_CONTAINER_CODECS;

/** The "-channel_layout" an ALAC output needs to keep the source's speakers, or a refusal. */
export function alacLayoutArgs(args: readonly string[], probe: SourceProbe | null, outputFormat: string): string[] {
  if (audioCapabilities(outputFormat, args)?.codec !== "alac") return [...args];
  if (["-ac", "-channels", "-af", "-filter_complex", "-channel_layout", "-ch_layout"].some((f) => args.includes(f))) return [...args];
  const line = probe?.diagnostic.split(/\r?\n/).find((l) => /^\s*Stream #/.test(l) && l.includes("Audio:"));
  const layout = line ? /Hz,([^,]*)/.exec(line)?.[1]?.trim() : undefined;
  if (!layout) return [...args];
  if (ALAC_LAYOUTS.has(layout)) return [...args, "-channel_layout", layout];
  throw new Error(
    `ALAC cannot preserve the source ${layout} speaker layout. Choose FLAC or PCM to keep it unchanged, or explicitly set Audio channels to remap it.`,
  );
}

/** Moves a trim edit into a preview window that starts at `start` seconds. */
export function shiftTrimIntoPreview(edit: TrimEdit, start: number, length: number | null): TrimEdit {
  const windowEnd = start + (length ?? edit.end - start);
  const keep = <T extends { start: number; end: number }>(list: T[] | undefined, clipEnd: boolean) =>
    (list ?? [])
      .map((s) => ({ ...s, start: Math.max(0, s.start - start), end: (clipEnd ? Math.min(s.end, windowEnd) : s.end) - start }))
      .filter((s) => s.end > s.start);
  return {
    ...edit,
    start: Math.max(0, edit.start - start),
    end: Math.min(edit.end, windowEnd) - start,
    speeds: keep(edit.speeds, true),
    removed: keep(edit.removed, false),
  };
}

/** Appends `graph` to the option's value after a ",", or adds the option. */
export function appendFilter(args: string[], flag: string, graph: string): void {
  const at = args.indexOf(flag);
  if (at >= 0 && at + 1 < args.length) args[at + 1] = args[at + 1] ? `${args[at + 1]},${graph}` : graph;
  else args.push(flag, graph);
}

/** Drops every stream-copy pair ("-c:v" "copy" and the like): an edit re-encodes. */
export function removeStreamCopies(args: string[]): void {
  for (let i = args.length - 2; i >= 0; i--) {
    if (STREAM_COPY_FLAGS.has(args[i]!) && args[i + 1] === "copy") args.splice(i, 2);
  }
}

/** Puts the preview's "-ss" where FFmpeg seeks exactly: on the output side for MPEG-TS inputs. */
export function withPreviewStart(command: readonly string[], start: number | null, inputExtension: string): string[] {
  if (start === null) return [...command];
  const result = [...command];
  if (["ts", "mts", "m2ts"].includes(inputExtension)) result.splice(result.length - 1, 0, "-ss", String(start));
  else {
    const at = result.indexOf("-i");
    result.splice(at >= 0 ? at : 0, 0, "-ss", String(start));
  }
  return result;
}

interface Markers {
  args: string[];
  trim: TrimEdit | null;
  preserveAnimation: boolean;
  previewStart: number | null;
}

function takeMarkers(args: readonly string[]): Markers {
  const result: string[] = [];
  let trim: TrimEdit | null = null;
  let trimSeen = false;
  let preserveAnimation = false;
  let previewStart: number | null = null;
  let previewSeen = false;
  for (let i = 0; i < args.length; i++) {
    const token = args[i]!;
    if (token === TRIM_EDIT_MARKER && !trimSeen) {
      trimSeen = true;
      trim = JSON.parse(args[++i] ?? "") as TrimEdit;
      trimSegments(trim);
    } else if (token === PRESERVE_ANIMATION_MARKER) {
      preserveAnimation = true;
    } else if (token === PREVIEW_START_MARKER && !previewSeen) {
      previewSeen = true;
      const value = Number(args[++i]);
      if (!Number.isFinite(value) || value < 0 || args[i] === undefined || args[i] === "") throw new Error("Invalid preview start time");
      previewStart = value;
    } else {
      result.push(token);
    }
  }
  return { args: result, trim, preserveAnimation, previewStart };
}

const measurements = new Map<string, SourceMeasurement>();
const MEASUREMENT_LIMIT = 16;

async function measureCached(path: string, manualToolPath: string): Promise<SourceMeasurement> {
  const info = await host().stat(path);
  const key = JSON.stringify([path, info.size, info.mtimeMs, manualToolPath]);
  const cached = measurements.get(key);
  if (cached) return cached;
  const media = await probeSourceMedia(path, { stat: (p) => host().stat(p), customPath: manualToolPath });
  const measurement = measureSource(media, info.size);
  measurements.set(key, measurement);
  if (measurements.size > MEASUREMENT_LIMIT) measurements.delete(measurements.keys().next().value!);
  return measurement;
}

async function savedFfmpegLocation(): Promise<string> {
  try {
    const value = await host().setting("ffmpeg_install_location");
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

async function writeTemp(bytes: number[], extension: string): Promise<string> {
  return conversionInvoke<string>("write_temp_file", { fileBytes: bytes, extension });
}

async function probeOrNull(
  path: string,
  manualToolPath: string,
  stat: (path: string) => Promise<{ size: number; mtimeMs: number | null }> = (p) => host().stat(p),
): Promise<SourceProbe | null> {
  try {
    return await probeSourceStreams(path, { stat, customPath: manualToolPath });
  } catch {
    return null;
  }
}

/**
 * The source's probe, its file facts asked for beside FFmpeg's location
 * rather than after it: the cache key needs both, and the headers are
 * usually read already, so the two round trips are all the probe costs.
 */
function probeBesideLocation(input: string, located: Promise<string>): Promise<SourceProbe | null> & { asked: Promise<unknown> } {
  const facts = host().stat(input);
  facts.catch(() => {});
  const probe = located.then((location) => probeOrNull(input, location, (p) => (p === input ? facts : host().stat(p))));
  // Settled once both questions are answered: then a read from the cache is only microtasks away.
  return Object.assign(probe, { asked: Promise.all([located, facts]).catch(() => {}) });
}

/**
 * Starts reading, a few items ahead of a batch of `lanes` at a time, the
 * source headers this driver will ask for: those of container-to-container
 * pairs (the source defaults and the size budget both read them). Items
 * without a path on disk are skipped.
 */
export function probeFfmpegSourcesAhead(items: readonly BatchSource[], lanes: number): ProbeAhead {
  const paths = items.map(({ name, path, format }) =>
    path && isContainer(extensionOf(name)) && isContainer(format.toLowerCase()) ? path : null,
  );
  const deps = savedFfmpegLocation().then((customPath) => ({ stat: (p: string) => host().stat(p), customPath }));
  return probeSourcesAhead(paths, deps, { parallel: lanes, ahead: 2 * lanes });
}

/** `probeFfmpegSourcesAhead` with one FFmpeg run a group: the first `lanes` sources, then the rest in groups. */
export function probeFfmpegSourcesTogether(items: readonly BatchSource[], lanes: number): ProbeAhead {
  const paths = items.map(({ name, path, format }) =>
    path && isContainer(extensionOf(name)) && isContainer(format.toLowerCase()) ? path : null,
  );
  const deps = savedFfmpegLocation().then((customPath) => ({ stat: (p: string) => host().stat(p), customPath }));
  return probeSourcesAheadTogether(paths, deps, { first: lanes, group: 3 * lanes });
}

/** One item of a batch: its name (for the extension), its path on disk if any, its target. */
export interface BatchSource {
  name: string;
  path: string | null;
  format: string;
}

/**
 * Converts one step with FFmpeg. Answers the output record; fails with the
 * missing-FFmpeg sentence, or "FFmpeg conversion failed: " and the reason.
 */
export async function ffmpeg_local(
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

  // Marker and resize failures reach the caller as they are, before any file exists.
  const markers = takeMarkers(mergeResizeIntoFilter(args, format));
  const { trim, previewStart } = markers;
  const keepSource = !trim && isVideoRecompressOnly(inputExtension, format, markers.args);
  if (originalPath) log(`Original file path: ${originalPath}`);
  log("Making temporary copy of file...");
  // FFmpeg's location, the output file and the source's headers are asked
  // for side by side: each is a trip to the native side before the run.
  const located = savedFfmpegLocation();

  const temporary = new Set<string>();
  let createdOutput: string | null = null;
  let succeeded = false;
  let unlisten: (() => void) | null = null;
  let early: EarlyRun | null = null;
  try {
    const source = await stepInput(file, originalPath, inputExtension, log);
    const input = source.path;
    if (source.copy) temporary.add(source.copy);
    const probing =
      !markers.args.includes("-video_size_percent") && isContainer(inputExtension) && isContainer(format)
        ? probeBesideLocation(input, located)
        : null;

    if (markers.preserveAnimation && inputExtension === "webp" && format === "png") {
      const prepared = await conversionInvoke<string | null>("prepare_animated_image", { inputPath: input });
      if (prepared) {
        log("Preserved every animation frame in a lossless PNG intermediate");
        succeeded = true;
        return { tempFilePath: prepared, filename };
      }
    }

    const written = await stepOutput(outputPath, filename, format, log);
    let output = written.path;
    createdOutput = written.created;
    const manualToolPath = await located;

    // The arguments as they stand once the source's headers are known (null: not read, or the read failed).
    const planRun = async (probe: SourceProbe | null, say: Log): Promise<RunPlan> => {
      let work = [...markers.args];
      if (probe) {
        work = keepSourceStreams(work, probe, format);
        work = alacLayoutArgs(work, probe, format);
        work = flacHighResolutionArgs(work, probe, audioCapabilities(format, work)?.codec);
      }

      work = addAdditionalArgs(work, inputExtension, format, false);
      work = filterArgsForTool(work, "ffmpeg", say);

      if (trim) {
        let edit = trim;
        if (previewStart !== null) {
          const t = valueAfter(work, "-t");
          edit = shiftTrimIntoPreview(trim, previewStart, t === undefined ? null : Number(t));
          if (t !== undefined) work[work.indexOf("-t") + 1] = String(editedDuration(edit));
        }
        appendFilter(work, "-vf", speedFilterGraph(edit, false));
        appendFilter(work, "-af", speedFilterGraph(edit, true));
        removeStreamCopies(work);
      }

      work = forceAudioOnlyOutputArgs(work, inputExtension, format);
      work = normalizeTimedAudioOnlyOutputTimestampArgs(work, inputExtension, format);
      work = normalizeTimedAsfInputTimestampArgs(work, inputExtension);
      work = normalizeLowRateInputAudioBitrateArgs(work, inputExtension);
      work = normalizeRealMediaInputTimestampArgs(work, inputExtension);
      if (!work.includes("-video_size_percent")) work = defaultAudioBitrateArgs(work, format, Number(probe?.values.ar) || null);

      let budget: BudgetResult | null = null;
      if (work.includes("-video_size_percent")) {
        budget = applySizeBudget(work, inputExtension, format, await measureCached(input, manualToolPath));
        work = budget.args;
        say(`Source-relative budget: ${JSON.stringify(budget.budgetEvidence)}`);
        say(`Source-relative estimate: ${budget.estimatedBytesPerSecond} bytes/s`);
      }

      const gif = format === "gif" && !hasOption(work, "filter_complex") && !hasOption(work, "lavfi");
      const twoPass = removeTwoPassSentinel(work);
      if (twoPass) {
        const hadBitrate = work.some((a) => /^-b:v(?::\d+)?(=|$)/.test(a));
        const size = await resolveTwoPassInputSizeBytes(isFileReference(file) ? null : file, input, (p) => host().stat(p));
        const bitrate = selectTwoPassDefaultVideoBitrate(inputExtension, size);
        normalizeTwoPassRateControl(work, bitrate);
        if (!hadBitrate) {
          say(`Two-pass implicit rate control: input=${inputExtension} size=${Number.isFinite(size) ? size : "unknown"} bitrate=${bitrate}`);
        }
      }

      say(`Local FFmpeg: converting ${file.name} -> ${filename}`);
      say(`Extra ffmpeg arguments: ${formatFfmpegCommandArguments(work)}`);
      if (twoPass) say("Two-pass encoding enabled - this will take approximately twice as long but provide more precise bitrate allocation");

      const video = await chooseVideoSettings(work, { inputExtension, format, input, manualToolPath, log: say });
      return { work: video.args, video, budget, gif, twoPass };
    };
    const head = ["-nostdin", "-y", "-i", input];
    const h26xDefaults = ({ work, video }: RunPlan, pixelAlways: boolean): string[] => {
      if (!video.h26xDefaults) return [];
      const extra: string[] = [];
      const pixel = optionValue(work, "pix_fmt");
      if (!pixel && (pixelAlways || !video.lossless)) extra.push("-pix_fmt", "yuv420p");
      if (supportsMovFaststart(format)) extra.push("-movflags", "+faststart");
      if (!video.lossless && (!pixel || pixel === "yuv420p") && !work.includes("-profile:v")) extra.push("-profile:v", "main");
      return extra;
    };
    // One FFmpeg run with nothing before or after it; the others (palette, passes, quality search) wait for the read.
    const singleCommand = (plan: RunPlan, to: string): string[] | null =>
      plan.gif || plan.twoPass || plan.budget || (plan.video.stillToVideo && format === "rm") ? null : [...head, ...h26xDefaults(plan, false), ...plan.work, to];

    // An audio target whose read rarely changes its arguments starts before
    // the read answers, as if it changed nothing; the read's answer decides
    // below whether that run is the one that counts. Only into a file of our
    // own, never with markers that need the source's timing.
    if (
      probing &&
      createdOutput &&
      !trim &&
      previewStart === null &&
      !keepSource &&
      format in AUDIO_CONTAINER_CODECS &&
      !isVideoContainer(format) &&
      (await probing.asked, await stillPending(probing))
    ) {
      const guess = await planRun(null, () => {}).catch(() => null);
      const command = guess && singleCommand(guess, output);
      if (command) early = await startEarlyRun(command, manualToolPath);
    }

    const probe = probing ? await probing : null;
    const plan = await planRun(probe, log);
    const { work, video, budget, gif, twoPass } = plan;
    if (early && !sameArguments(early.command, singleCommand(plan, output))) {
      // The read changed the arguments: the early run ends and what it wrote goes.
      await early.discard();
      early = null;
      const written = output;
      await invoke("remove_owned_temp_file", { filePath: written }).catch(() => temporary.add(written));
      const again = await stepOutput(null, filename, format, log);
      output = again.path;
      createdOutput = again.created;
    }

    // This run's lines only: other runs of the batch print at the same time.
    const logId = newLogId();
    unlisten = await listenToolLines(logId, log);
    const run = async (command: string[]): Promise<string> => {
      const answer = await conversionInvoke<string>("call_local_tool", {
        tool: "ffmpeg",
        args: withPreviewStart(command, previewStart, inputExtension),
        manualToolPath,
        workingDir: null,
        logId,
      });
      if (isFfmpegMissingExecutableResult(answer)) throw new Error(FFMPEG_MISSING);
      return answer ?? "";
    };
    let stdout: string;
    if (gif) {
      const pipeline = planOptimizedGifPipeline(work);
      log("GIF conversion: Generating optimized color palette...");
      const palette = await writeTemp([], "png");
      temporary.add(palette);
      const paletteArgs = buildGifPaletteCommandArgs(input, palette, pipeline.remainingArgs, pipeline.userFilters);
      log(`Palette generation command: ffmpeg ${formatFfmpegCommandArguments(paletteArgs)}`);
      await run(paletteArgs);
      log("Palette generated. Creating GIF with optimized colors...");
      const gifArgs = [
        ...head,
        "-i",
        palette,
        ...pipeline.remainingArgs,
        "-filter_complex",
        buildGifPaletteUseFilter(pipeline.userFilters, optionValue(work, "r")),
        output,
      ];
      log(`GIF creation command: ffmpeg ${formatFfmpegCommandArguments(gifArgs)}`);
      stdout = await run(gifArgs);
      log("High-quality GIF created successfully!");
    } else if (twoPass) {
      log("Starting Pass 1/2: Analysis pass...");
      const prefix = await writeTemp([], "ffmpeg-passlog");
      const codec = optionValue(work, "c:v") ?? optionValue(work, "vcodec");
      const first = buildTwoPassControl(1, prefix, codec);
      first.ownedPaths.forEach((p) => temporary.add(p));
      const scratch = await writeTemp([], format);
      temporary.add(scratch);
      const pass1 = [...head, ...h26xDefaults(plan, true), ...work, ...first.args, "-an", scratch];
      log(`Pass 1 command: ffmpeg ${formatFfmpegCommandArguments(pass1)}`);
      await run(pass1);
      log("Pass 1 completed. Starting Pass 2/2: Final encoding...");
      const pass2 = [...head, ...h26xDefaults(plan, true), ...work, ...buildTwoPassControl(2, prefix, codec).args, output];
      log(`Pass 2 command: ffmpeg ${formatFfmpegCommandArguments(pass2)}`);
      stdout = await run(pass2);
      log("Two-pass encoding completed successfully!");
    } else if (early) {
      log(`Local FFmpeg command: ffmpeg ${formatFfmpegCommandArguments(early.command)}`);
      stdout = await early.adopt(log);
    } else {
      const command = [...head, ...h26xDefaults(plan, false), ...work, output];
      const logged = async (line: string[]) => {
        log(`Local FFmpeg command: ffmpeg ${formatFfmpegCommandArguments(line)}`);
        return run(line);
      };
      stdout =
        video.stillToVideo && format === "rm" ? await realMediaQualitySearch(command, logged, log) : await logged(command);
    }
    log(stdout ? stdout : "Local FFmpeg finished successfully");

    if (!trim && previewStart === null && (budget?.preserveIfLarger || keepSource)) {
      await preserveSmallerSource(input, output, budget, format, manualToolPath, log);
    }
    succeeded = true;
    return budget ? { tempFilePath: output, filename, estimatedBytesPerSecond: budget.estimatedBytesPerSecond } : { tempFilePath: output, filename };
  } catch (error) {
    if (isFfmpegMissingExecutableError(error) || (error instanceof Error && error.message === FFMPEG_MISSING)) {
      log(error instanceof Error ? error.message : String(error));
      throw new Error(FFMPEG_MISSING);
    }
    const reason = error instanceof Error ? error.message : error ? String(error) : "Unknown error";
    throw new Error(`FFmpeg conversion failed: ${reason}`);
  } finally {
    unlisten?.();
    // Before the clean-up: a run still writing must not outlive the removal of its file.
    const unclosed = early ? await early.discard().then(() => null, (error: unknown) => error ?? new Error("Unknown error")) : null;
    // A job left registered fails a conversion that would have succeeded, so
    // its output goes too; a failure under way keeps its own reason.
    const failsNow = unclosed !== null && succeeded;
    if (failsNow) succeeded = false;
    if (!succeeded && createdOutput) temporary.add(createdOutput);
    // Plain invoke: the clean-up must also run after a cancel.
    await cleanupFfmpegTemporaryFiles(temporary, log, (path) => invoke("remove_owned_temp_file", { filePath: path }));
    if (failsNow) throw new Error(`FFmpeg conversion failed: ${unclosed instanceof Error ? unclosed.message : String(unclosed)}`);
  }
}

interface RunPlan {
  work: string[];
  video: VideoChoice;
  budget: BudgetResult | null;
  gif: boolean;
  twoPass: boolean;
}

/**
 * Whether `promise` is still unsettled once a few microtasks ran: a header
 * read answered from the cache settles within them, and then no early run
 * (with a job of its own, a round trip before the run and one after it) is
 * needed. No task turn is waited for: a render queued meanwhile would hold it.
 */
async function stillPending(promise: Promise<unknown>, hops = 16): Promise<boolean> {
  let settled = false;
  promise.then(
    () => void (settled = true),
    () => void (settled = true),
  );
  for (let i = 0; i < hops && !settled; i++) await Promise.resolve();
  return !settled;
}

const sameArguments = (a: readonly string[], b: readonly string[] | null): boolean =>
  !!b && a.length === b.length && a.every((arg, i) => arg === b[i]);

/**
 * An FFmpeg run started before its arguments are settled. It runs as a job
 * of its own, so it can be ended alone; the conversion's cancel ends it too.
 * Its lines are held back until it is adopted, so neither the log nor the
 * progress read from it ever shows a run that was thrown away.
 */
interface EarlyRun {
  readonly command: readonly string[];
  /** The run counts: its lines so far and from now on go to `log`; answers its output as `run` would. */
  adopt(log: Log): Promise<string>;
  /** Ends the run if it still runs, drops its lines, and waits until its job is gone. Repeatable. */
  discard(): Promise<void>;
}

/** Starts `command` as an early run; null when it cannot get a job of its own (nothing was started). */
async function startEarlyRun(command: readonly string[], manualToolPath: string): Promise<EarlyRun | null> {
  const jobId = `early-${newLogId()}`;
  try {
    await invoke("begin_conversion", { conversionId: jobId });
  } catch {
    return null;
  }
  // The stop's own failure (the job already gone) is no failure of the cancel.
  const stop = () => invoke("cancel_conversion", { conversionId: jobId }).catch(() => {});
  let unregister: () => void;
  try {
    unregister = registerStopper(stop);
  } catch (error) {
    await closeEarlyJob(jobId);
    throw error;
  }
  const held: string[] = [];
  let sink: Log | null = null;
  let dropped = false;
  const logId = newLogId();
  let unlisten: () => void;
  try {
    unlisten = await listenToolLines(logId, (line) => (sink ? sink(line) : dropped || held.push(line)));
  } catch {
    unregister();
    await closeEarlyJob(jobId);
    return null;
  }
  const answer = invoke<string>("call_local_tool", { tool: "ffmpeg", args: command, manualToolPath, workingDir: null, logId, conversionId: jobId });
  // Registered first, so `answered` holds before anyone else hears the answer.
  let answered = false;
  const ended = answer
    .then(
      () => void (answered = true),
      () => void (answered = true),
    )
    .then(() => {
      unlisten();
      unregister();
      return closeEarlyJob(jobId);
    });
  // Heard by discard(), which every path out of the conversion awaits.
  ended.catch(() => {});
  return {
    command,
    adopt(log) {
      sink = log;
      held.splice(0).forEach(log);
      return answer.then((text) => {
        if (isFfmpegMissingExecutableResult(text)) throw new Error(FFMPEG_MISSING);
        return text ?? "";
      });
    },
    async discard() {
      if (!sink) dropped = true;
      held.length = 0;
      if (!answered) await stop();
      await ended;
    },
  };
}

/**
 * Unregisters an early run's job. A job left registered would hold off
 * every later update, so a refused finish is tried once more after a stop of
 * whatever the job still holds; fails with the refusal when that fails too.
 */
async function closeEarlyJob(jobId: string): Promise<void> {
  try {
    await invoke("finish_conversion", { conversionId: jobId });
    return;
  } catch (error) {
    console.error(error);
  }
  await invoke("cancel_conversion", { conversionId: jobId }).catch(() => {});
  await invoke("finish_conversion", { conversionId: jobId });
}

async function preserveSmallerSource(
  input: string,
  output: string,
  budget: BudgetResult | null,
  format: string,
  manualToolPath: string,
  log: Log,
): Promise<void> {
  let originalBytes = budget?.sourceBytes;
  if (originalBytes === undefined) {
    try {
      originalBytes = (await host().stat(input)).size;
    } catch {
      return;
    }
  }
  const encodedBytes = (await host().stat(output)).size;
  if (encodedBytes < originalBytes) return;
  const probe = await probeOrNull(input, manualToolPath);
  if (!sourceFitsContainer(probe, format)) return;
  await conversionInvoke("copy_file_preserving_resources", { source: input, destination: output });
  log(`Source preservation: ${JSON.stringify({ originalBytes, encodedBytes })}`);
  log("The original is already smaller. Kept its exact quality and size.");
}

interface VideoChoice {
  args: string[];
  lossless: boolean;
  h26xDefaults: boolean;
  stillToVideo: boolean;
}

async function chooseVideoSettings(
  argsIn: string[],
  ctx: { inputExtension: string; format: string; input: string; manualToolPath: string; log: Log },
): Promise<VideoChoice> {
  const { inputExtension, format, input, manualToolPath, log } = ctx;
  const args = [...argsIn];
  const codecOf = () => valueAfterLast(args, ["-c:v", "-codec:v", "-vcodec"]);
  let codec = codecOf();
  const stillToVideo = isImageFormat(inputExtension) && !isVideoFormat(inputExtension) && isVideoContainer(format);
  const lastCrfOrQp = valueAfterLast(args, ["-crf", "-qp"]);

  if (stillToVideo && !codec && H26X_CONTAINERS.has(format) && lastCrfOrQp === "0" && !args.includes("-pix_fmt")) {
    const probe = await probeOrNull(input, manualToolPath);
    if (probe?.values.pix_fmt && RGB_STILL_PIXELS.has(probe.values.pix_fmt)) {
      codec = "libx264rgb";
      args.push("-c:v", "libx264rgb", "-pix_fmt", "rgb24");
      log("Highest quality: preserving 8-bit RGB colors with RGB H.264. H.264 does not retain image transparency.");
    }
  }
  const isH26x = !codec || /26[45]/.test(codec) || ["h264", "hevc", "h265"].includes(codec);

  if (codec === "libvpx") {
    if (!args.includes("-pix_fmt") && format === "ogv") args.push("-pix_fmt", "yuv420p");
    const pixel = valueAfterLast(args, ["-pix_fmt"]);
    if ((!pixel || pixel.startsWith("yuva")) && !args.includes("-auto-alt-ref")) args.push("-auto-alt-ref", "0");
  }
  if (stillToVideo && codec === "libvpx-vp9" && !args.includes("-pix_fmt") && valueAfterLast(args, ["-lossless"]) !== "1") {
    args.push("-pix_fmt", format === "webm" ? "yuva420p" : "yuv420p");
  }
  let losslessH264 = false;
  const crfAt = args.indexOf("-crf");
  if (((!codec && H26X_CONTAINERS.has(format)) || codec === "libx264" || codec === "libx264rgb") && crfAt >= 0 && args[crfAt + 1] === "0") {
    args.splice(crfAt, 2, "-qp", "0");
    losslessH264 = true;
  }
  const x265 = valueAfterLast(args, ["-x265-params"]) ?? "";
  const lossless =
    losslessH264 ||
    (codec === "libx265" && x265.split(":").includes("lossless=1")) ||
    (codec === "libvpx-vp9" && valueAfterLast(args, ["-lossless"]) === "1") ||
    (codec === "libaom-av1" && valueAfterLast(args, ["-crf"]) === "0") ||
    (!!codec && LOSSLESS_CODECS.has(codec));

  if (lossless && isVideoContainer(format)) {
    const probe = await probeOrNull(input, manualToolPath);
    const chosen = valueAfterLast(args, ["-pix_fmt"]);
    const source = probe?.values.pix_fmt;
    const choice = losslessPixelFormat(source, codec ?? "libx264", format, chosen, probe?.encoderPixels);
    if (choice.pixel) {
      const text = choice.pixel === source ? `+${choice.pixel}` : choice.pixel;
      const at = args.lastIndexOf("-pix_fmt");
      if (at >= 0) args[at + 1] = text;
      else args.push("-pix_fmt", text);
    }
    if (!choice.preserves) {
      log("Highest quality for the selected codec requires a pixel-format conversion; source pixels or transparency may change.");
    }
  }
  const h26xDefaults = isH26x && (H26X_CONTAINERS.has(format) || !!codec);
  if (codec && /265|hevc/.test(codec) && (format === "mp4" || format === "mov") && !hasOption(args, "tag:v") && !hasOption(args, "vtag")) {
    args.push("-tag:v", "hvc1");
  }
  return { args, lossless, h26xDefaults, stillToVideo };
}

function valueAfterLast(args: readonly string[], flags: readonly string[]): string | undefined {
  let value: string | undefined;
  for (let i = 0; i < args.length - 1; i++) if (flags.includes(args[i]!)) value = args[i + 1];
  return value;
}
