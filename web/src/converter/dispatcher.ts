// The page's job core: plans a route for one file, sends each step to the
// driver that serves it, and removes every intermediate it made.
import { invoke } from "../bridge";
import {
  isAudioFormat,
  isComicFormat,
  isDocFormat,
  isEmailFormat,
  isImageFormat,
  isAfconvertPair,
  isIconutilPair,
  isLibreOfficePair,
  isMagickPair,
  isSubtitleFormat,
  isTransparencyAwarePair,
  isVideoFormat,
  isWebArchiveFormat,
  TABLE_TARGETS,
} from "../catalogue/formats";
import { findConversionPath, type ConversionPath } from "../catalogue/routes";
import { preservesOriginalVideo } from "../conversion/presets";
import { defaultJpegBackground, hasPngTransparency, jpegBackgroundArgs, qualityToQscaleArgs } from "../pdf/imageToPdf";
import type { ProbeAhead } from "../controls/sourceProbe";
import { ffmpeg_local, probeFfmpegSourcesAhead, type BatchSource, type ConversionOutput } from "../drivers/ffmpeg";
import {
  isPandocResourceBundle,
  outputExtension,
  pandocBundleDownload,
  producesPandocBundle,
  stagePandocBundle,
  type PandocBundleDownload,
} from "../drivers/pandocBundle";
import { NOT_SMALLER_NAME } from "../pdf/compressionLevels";
import { isMarkdownAssetBundle, withMarkdownAssetBundle } from "../pdf/convert";
import { type ConversionInput, extensionOf, type InputFile, nativePathOf, readBytes, stemOf } from "./files";
import { host } from "./host";
import { isVideoToImageViaGif, routeStepArgs } from "./routeArgs";
import { saveConversionOutputs, type SaveTarget } from "./saving";
import { activeSession, checkpoint, conversionInvoke, throwIfCancelled } from "./session";

export type { ConversionOutput } from "../drivers/ffmpeg";
export type Log = (line: string) => void;

export type ConversionResult =
  | { kind: "single"; output: ConversionOutput }
  | { kind: "multiple"; output: ConversionOutput[] }
  | { kind: "bundle"; output: PandocBundleDownload };

/** (file, output format, engine options, log, arguments, original path, output path) → output. */
export type StepDriver = (
  file: ConversionInput,
  format: string,
  engineOptions: unknown,
  log: Log,
  args: string[],
  originalPath: string | null,
  outputPath: string | null,
) => Promise<ConversionOutput | ConversionOutput[]>;

/** The drivers other than FFmpeg; each registers through the conversion engine (engine.ts). */
export const DRIVER_NAMES = ["magick", "libreoffice", "pandoc", "vector", "subtitle", "pdf", "email", "comic", "webArchive", "afconvert", "iconutil"] as const;
export type DriverName = (typeof DRIVER_NAMES)[number];
const drivers = new Map<DriverName, StepDriver>();

export function registerStepDriver(name: DriverName, driver: StepDriver): void {
  drivers.set(name, driver);
}

/** The names registered so far, in registration order. */
export const registeredStepDrivers = (): DriverName[] => [...drivers.keys()];

function driverFor(name: DriverName, format: string): StepDriver {
  const driver = drivers.get(name);
  if (!driver) throw new Error(`No conversion method implemented for ${format}`);
  return driver;
}

const FILTER_FLAGS = new Set(["-vf", "-pix_fmt", "-r", "-s", "-c:v", "-b:v", "-q:v", "-aspect", "-an", "-ss", "-t", "-frames:v"]);

/** Whether FFmpeg must apply the filters first because the route's first step cannot. */
function needsIdentityStep(args: readonly string[], source: string, route: ConversionPath | null): boolean {
  if (!route || !args.some((a) => FILTER_FLAGS.has(a))) return false;
  if (!isImageFormat(source) && !isVideoFormat(source)) return false;
  const { from, to } = route[0]!;
  if (isImageFormat(from) && isImageFormat(to)) return false;
  if (isVideoFormat(from) && (isVideoFormat(to) || isImageFormat(to) || isAudioFormat(to))) return false;
  if (isAudioFormat(from) && (isAudioFormat(to) || isVideoFormat(to))) return false;
  return true;
}

function compressionLevel(args: readonly string[], fallback: number): number {
  const at = args.indexOf("-compressionLevel");
  const level = at >= 0 ? parseInt(args[at + 1] ?? "", 10) : NaN;
  return Number.isFinite(level) ? level : fallback;
}

// ---- memory guard ----

let memoryLimitBytes = 100 * 1024 * 1024;

/** Sets the in-memory limit the converters that load whole files respect. */
export function setMemoryLimitBytes(bytes: number): void {
  if (Number.isFinite(bytes) && bytes > 0) memoryLimitBytes = bytes;
}

/** The in-memory limit in bytes. */
export const memoryLimit = (): number => memoryLimitBytes;

export function requireMemoryBudget(size: number, limit: number = memoryLimitBytes): void {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) {
    throw new Error("Could not determine file size. The file was not loaded into memory.");
  }
  if (size > limit) {
    throw new Error(
      `This operation needs to load the file into memory, but it exceeds the ${Math.round(limit / 1048576)} MB limit in Settings. Use a smaller file or adjust the memory limit.`,
    );
  }
}

export async function assertFileWithinMemoryLimit(file: ConversionInput, path?: string | null): Promise<void> {
  const native = nativePathOf(file, path);
  if (native) requireMemoryBudget((await host().stat(native)).size);
  else requireMemoryBudget((file as InputFile).size);
}

export async function readFileWithinMemoryLimit(path: string): Promise<Uint8Array> {
  requireMemoryBudget((await host().stat(path)).size);
  return host().readFile(path);
}

// ---- LibreOffice runs one at a time ----

let libreOfficeBusy = false;

/** Runs `work` when no other LibreOffice conversion runs, checking every 100 ms and for a cancel each time. */
export async function withLibreOfficeSlot<T>(work: () => Promise<T>): Promise<T> {
  while (libreOfficeBusy) {
    await new Promise((r) => setTimeout(r, 100));
    throwIfCancelled();
  }
  libreOfficeBusy = true;
  try {
    return await work();
  } finally {
    libreOfficeBusy = false;
  }
}

// ---- intermediates ----

export interface CleanupState {
  log: Log;
  protectedPaths: Set<string>;
  removedPaths: Set<string>;
  revokedUrls: Set<string>;
}

const revoke = (url: string, state: { revokedUrls: Set<string>; log: Log }) => {
  if (state.revokedUrls.has(url)) return;
  state.revokedUrls.add(url);
  URL.revokeObjectURL(url);
  state.log(`Revoked intermediate blob URL: ${url}`);
};

/** Removes the owned temporary files and blob URLs of outputs that are neither protected nor gone already. */
export async function cleanupOutputs(outputs: unknown, state: CleanupState): Promise<void> {
  const list = (Array.isArray(outputs) ? outputs.flat(Infinity as 1) : [outputs]) as (ConversionOutput | null)[];
  for (const output of list) {
    if (!output) continue;
    const path = output.tempFilePath;
    if (path && !state.protectedPaths.has(path) && !state.removedPaths.has(path)) {
      state.removedPaths.add(path);
      try {
        state.log(`Requesting native cleanup for intermediate file: ${path}`);
        const removed = await invoke<boolean>("remove_owned_temp_file", { filePath: path });
        state.log(`Native intermediate cleanup completed (${removed ? "removed" : "already absent"}): ${path}`);
        state.log(`Cleaned up intermediate file: ${path}`);
      } catch (error) {
        state.log(`Warning: Could not clean up intermediate file ${path}: ${describe(error)}`);
      }
    }
    if (output.url) revoke(output.url, state);
  }
}

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Turns a step's output into the next step's input: a native file by reference. */
export async function materializeOutput(
  output: ConversionOutput,
  name: string,
  log: Log,
  revokedUrls: Set<string>,
): Promise<{ file: ConversionInput; originalPath: string; owned: string | null }> {
  if (output.tempFilePath) return { file: { name, path: output.tempFilePath }, originalPath: output.tempFilePath, owned: null };
  if (!output.url) throw new Error("Invalid intermediate file format");
  try {
    let bytes: Uint8Array;
    if (output.blob) bytes = await readBytes(output.blob);
    else {
      const response = await fetch(output.url);
      if (!response.ok) throw new Error(`Could not read intermediate blob URL (${response.status})`);
      bytes = new Uint8Array(await response.arrayBuffer());
    }
    const extension = extensionOf(name);
    if (!/^[a-z0-9][a-z0-9_]*$/.test(extension)) throw new Error(`Invalid intermediate file extension: ${extension || "(empty)"}`);
    log(`Reading ${bytes.length} byte intermediate blob for native materialization...`);
    const path = await conversionInvoke<string>("write_temp_file", { fileBytes: [], extension });
    log(`Writing intermediate blob with binary filesystem transport: ${path}`);
    try {
      await host().writeFile(path, bytes);
    } catch (error) {
      await invoke("remove_owned_temp_file", { filePath: path }).catch((e) =>
        log(`Warning: Could not clean up failed intermediate materialization ${path}: ${describe(e)}`),
      );
      throw error;
    }
    log(`Materialized intermediate blob as temporary file: ${path}`);
    return { file: { name, path }, originalPath: path, owned: path };
  } finally {
    revoke(output.url, { revokedUrls, log });
  }
}

// ---- the lossless copy ----

async function copyOriginal(file: ConversionInput, target: string, log: Log, originalPath: string | null): Promise<ConversionOutput> {
  const filename = `${stemOf(file.name)}.${target}`;
  const source = nativePathOf(file, originalPath);
  let bytes: number[] = [];
  if (!source) {
    try {
      bytes = Array.from(await readBytes(file as InputFile));
    } catch {
      throw new Error("The selected file cannot be read for a lossless copy");
    }
  }
  const path = await conversionInvoke<string>("write_temp_file", { fileBytes: bytes, extension: target });
  log(`Created temporary output file: ${path}`);
  try {
    if (source) {
      if (source === path) throw new Error("The lossless copy output must be different from its input");
      await conversionInvoke("copy_file_preserving_resources", { source, destination: path });
    }
    log(`Lossless ${target.toUpperCase()} copy completed successfully`);
    return { tempFilePath: path, filename };
  } catch (error) {
    await invoke("remove_owned_temp_file", { filePath: path }).catch((e) =>
      log(`Warning: Could not clean up copied output ${path}: ${describe(e)}`),
    );
    throw error;
  }
}

// ---- dispatch ----

const audioVideoTargets = new Set<string>([...TABLE_TARGETS.audio, ...TABLE_TARGETS.video]);
const imageTargets = new Set<string>(TABLE_TARGETS.image);
const documentTargets = new Set<string>(TABLE_TARGETS.doc);
const PDF_CONVERTER_TARGETS = new Set(["md", "markdown", "txt", "plain", "docx", "pdf"]);

/** One conversion of one file, single- or multi-step. */
export async function dispatchConversion(
  file: ConversionInput,
  format: string,
  engineOptions: unknown,
  log: Log,
  args: string[],
  originalPath: string | null = null,
  isStep = false,
  outputPath: string | null = null,
): Promise<ConversionOutput | ConversionOutput[]> {
  await checkpoint();
  let source = extensionOf(file.name);
  const target = (format === "word" ? "docx" : format).toLowerCase();

  if (!isStep) {
    let route = findConversionPath(source, target);
    if (route && needsIdentityStep(args, source, route)) {
      route = [{ from: source, to: source }, ...route];
      log(`Added FFmpeg preprocessing step (${source} → ${source}) to apply filters/parameters`);
    }
    const level = compressionLevel(args, 0);
    if (target === "pdf" && source !== "pdf" && level > 0) {
      route = [...(route ?? [{ from: source, to: "pdf" }]), { from: "pdf", to: "pdf" }];
      log(`PDF compression enabled (level ${level}) - adding compression step`);
    }
    if (!route) throw new Error(`No conversion path found from ${source} to ${target}`);
    if (route.length > 1) {
      log(`Found multi-step conversion path for ${source} → ${target}`);
      return runMultiStepConversion(file, route, engineOptions, log, args, originalPath, outputPath);
    }
  }

  if ((source === "eps" && target === "eps") || preservesOriginalVideo(source, target, args)) {
    log(`Preserving the original ${source.toUpperCase()} file without re-encoding`);
    return copyOriginal(file, target, log, originalPath);
  }
  if (isSubtitleFormat(source)) {
    await assertFileWithinMemoryLimit(file, originalPath);
    return driverFor("subtitle", target)(file, target, engineOptions, log, args, originalPath, outputPath);
  }
  if (isWebArchiveFormat(source)) {
    await assertFileWithinMemoryLimit(file, originalPath);
    return driverFor("webArchive", target)(file, target, engineOptions, log, args, originalPath, outputPath);
  }
  let input = file;
  if (source === "txt") {
    const native = nativePathOf(file, originalPath);
    const name = `${stemOf(file.name)}.md`;
    input = native ? { name, path: native } : new File([(await readBytes(file as InputFile)) as Uint8Array<ArrayBuffer>], name);
    source = "md";
  }
  const run = (name: DriverName) => driverFor(name, target)(input, target, engineOptions, log, args, originalPath, outputPath);
  // Pairs only another system's tools serve: their drivers answer why not here.
  if (isIconutilPair(source, target)) return run("iconutil");
  if (isAfconvertPair(source, target)) return run("afconvert");

  // PDF to pictures, text, Word or PDF is the page's own; other documents (odt, pptx…) go to LibreOffice below.
  const pdfConverterTarget = source === "pdf" && (isImageFormat(target) || PDF_CONVERTER_TARGETS.has(target));
  if (pdfConverterTarget || isComicFormat(source) || isComicFormat(target) || isEmailFormat(source)) {
    // A CBR on disk is repacked natively from disk, page by page: it never enters the page.
    const streamedCbr = source === "cbr" && (target === "cbz" || target === "cbt") && nativePathOf(file, originalPath) !== null;
    if (!streamedCbr) await assertFileWithinMemoryLimit(file, originalPath);
    if (isEmailFormat(source)) return run("email");
    if (isComicFormat(source) || isComicFormat(target)) return run("comic");
    if (isStep && target === "pdf") {
      // A compression step that cannot shrink the PDF it was handed hands on that PDF.
      try {
        return await run("pdf");
      } catch (error) {
        if ((error as { name?: unknown } | null)?.name !== NOT_SMALLER_NAME) throw error;
        log("The PDF is already as small as it can get; keeping it uncompressed");
        return copyOriginal(file, target, log, originalPath);
      }
    }
    return run("pdf");
  }
  if (source === "md" && target === "pdf") {
    log("Converting Markdown to PDF using Pandoc with LaTeX...");
    return run("pandoc");
  }
  if (isImageFormat(source) && (target === "pdf" || target === "html")) {
    await assertFileWithinMemoryLimit(file, originalPath);
    return run("pdf");
  }
  if (["svg", "svgz"].includes(source) || ["svg", "svgz"].includes(target)) return run("vector");
  if (audioVideoTargets.has(target) || (imageTargets.has(target) && !isDocFormat(source))) {
    if (isTransparencyAwarePair(source, target)) {
      // A transparent PNG needs a background under it, which only ImageMagick lays; FFmpeg is quicker otherwise.
      log("Checking PNG image for transparency...");
      let transparent = false;
      let checked = false;
      try {
        const native = nativePathOf(input, originalPath);
        transparent = await hasPngTransparency(native ? { name: input.name, path: native } : input);
        checked = true;
      } catch (error) {
        log(`Warning: Could not check transparency (${describe(error)}) - proceeding with FFmpeg`);
      }
      throwIfCancelled();
      if (transparent) {
        const withBackground = jpegBackgroundArgs(args, defaultJpegBackground());
        log(`Using background color: ${withBackground[withBackground.length - 2]}`);
        log("Transparency detected - using ImageMagick with background color");
        return driverFor("magick", target)(input, target, engineOptions, log, withBackground, originalPath, outputPath);
      }
      if (checked) log("No transparency detected - using FFmpeg for standard conversion");
      return ffmpeg_local(input, target, engineOptions, log, qualityToQscaleArgs(args), originalPath, outputPath);
    }
    if (isMagickPair(source, target) || source === "heic") return run("magick");
    return ffmpeg_local(input, target, engineOptions, log, args, originalPath, outputPath);
  }
  if (documentTargets.has(target)) {
    if (isLibreOfficePair(source, target)) return withLibreOfficeSlot(() => run("libreoffice"));
    return run("pandoc");
  }
  throw new Error(`No conversion method implemented for ${format}`);
}

/** Runs a route of several steps, each with only its own arguments; intermediates are removed as they are consumed. */
export async function runMultiStepConversion(
  file: ConversionInput,
  route: ConversionPath,
  engineOptions: unknown,
  log: Log,
  args: string[],
  originalPath: string | null,
  finalOutputPath: string | null = null,
  stepArgs: string[][] | null = null,
): Promise<ConversionOutput | ConversionOutput[]> {
  log(`Multi-step conversion path: ${[route[0]!.from, ...route.map((s) => s.to)].join(" → ")}`);
  const perStep = stepArgs ?? routeStepArgs(args, route);
  if (perStep.length !== route.length) throw new Error("Multi-step argument routing did not match the conversion path");
  if (isVideoToImageViaGif(route)) log("Detected video-to-image conversion via GIF - enabling frame extraction mode");
  const state: CleanupState = {
    log,
    protectedPaths: new Set([originalPath, finalOutputPath].filter((p): p is string => !!p)),
    removedPaths: new Set(),
    revokedUrls: new Set(),
  };
  const target = route[route.length - 1]!.to;
  let current = file;
  let currentPath = originalPath;
  let pending: ConversionOutput | null = null;
  try {
    for (let i = 0; i < route.length; i++) {
      const step = route[i]!;
      const n = i + 1;
      const isLast = i === route.length - 1;
      log(`Step ${n}/${route.length}: Converting ${step.from} to ${step.to}`);
      let result: ConversionOutput | ConversionOutput[];
      try {
        result = await convertFile(current, step.to, engineOptions, (l) => log(`[Step ${n}] ${l}`), [...perStep[i]!], true, currentPath, true, null);
      } catch (error) {
        const message = describe(error);
        if ((error as { name?: string })?.name === "AbortError") throw error;
        log(`Error in step ${n} (${step.from} → ${step.to}): ${message}`);
        throw new Error(`Multi-step conversion failed at step ${n}: ${message}`);
      } finally {
        if (pending) {
          log(`Cleaning up consumed intermediate after step ${n}...`);
          await cleanupOutputs(pending, state);
          pending = null;
        }
      }
      if (Array.isArray(result)) {
        if (isLast) {
          log(`Multi-step conversion completed: ${route[0]!.from} → ${target} (${result.length} files)`);
          return result;
        }
        if (isPandocResourceBundle(result)) {
          // The rest of the route reads the document with its pictures beside it.
          const bundle = result;
          log(`[Step ${n}] Materializing the Pandoc document and ${bundle.length - 1} media sidecar(s) for the remaining steps`);
          try {
            const out = await stagePandocBundle(
              bundle,
              ({ file: staged, originalFilePath }) =>
                runMultiStepConversion(staged, route.slice(i + 1), engineOptions, log, args, originalFilePath, finalOutputPath, perStep.slice(i + 1)),
              (l) => log(`[Step ${n}] ${l}`),
            );
            log(`Multi-step conversion completed: ${route[0]!.from} → ${target}${Array.isArray(out) ? ` (${out.length} files)` : ""}`);
            return out;
          } finally {
            await cleanupOutputs(bundle, state);
          }
        }
        if (step.to === "md" && isMarkdownAssetBundle(result)) {
          // A PDF's Markdown with its pictures: the rest of the route reads them staged side by side.
          const bundle = result;
          try {
            const primary = bundle.find((e) => e.filename.toLowerCase().endsWith(".md"));
            if (!primary) throw new Error("No markdown file found in PDF→MD conversion result");
            const images = bundle.filter((e) => e !== primary);
            log(`[Step ${n}] Generated ${bundle.length} files (1 markdown + ${images.length} images)`);
            log(`[Step ${n}] Materializing Markdown and image resources for the remaining steps`);
            const out = await withMarkdownAssetBundle(
              primary,
              images,
              ({ file: staged, originalFilePath }) =>
                runMultiStepConversion(staged, route.slice(i + 1), engineOptions, log, args, originalFilePath, finalOutputPath, perStep.slice(i + 1)),
              (l) => log(`[Step ${n}] ${l}`),
            );
            log(`Multi-step conversion completed: ${route[0]!.from} → ${target}${Array.isArray(out) ? ` (${out.length} files)` : ""}`);
            return out;
          } finally {
            await cleanupOutputs(bundle, state);
          }
        }
        // Each entry runs through the remaining steps on its own.
        log(`[Step ${n}] Generated ${result.length} files, processing each through remaining steps...`);
        const rest = route.slice(i + 1);
        const collected: ConversionOutput[] = [];
        try {
          for (let k = 0; k < result.length; k++) {
            log(`[Step ${n}] Processing file ${k + 1}/${result.length} through remaining steps...`);
            const entry = await materializeOutput(result[k]!, `${stemOf(result[k]!.filename)}.${step.to}`, log, state.revokedUrls);
            try {
              const out = await runMultiStepConversion(entry.file, rest, engineOptions, (l) => log(`[File ${k + 1}/${result.length}] ${l}`), args, entry.originalPath, null, perStep.slice(i + 1));
              collected.push(...(Array.isArray(out) ? out : [out]));
            } finally {
              if (entry.owned) await cleanupOutputs({ tempFilePath: entry.owned, filename: "" }, state);
            }
          }
        } finally {
          await cleanupOutputs(result, state);
        }
        log(`Multi-step conversion completed: ${route[0]!.from} → ${target} (${collected.length} files)`);
        return collected;
      }
      if (isLast) {
        log(`Multi-step conversion completed: ${route[0]!.from} → ${target}`);
        return result;
      }
      const next = await materializeOutput(result, `${stemOf(file.name)}.${step.to}`, log, state.revokedUrls);
      log(`[Step ${n}] ${result.tempFilePath ? "Intermediate file created" : "Intermediate blob materialized"}: ${next.originalPath}`);
      pending = { tempFilePath: next.originalPath, filename: next.file.name };
      current = next.file;
      currentPath = next.originalPath;
    }
    throw new Error("Conversion failed - no result returned");
  } finally {
    if (pending) await cleanupOutputs(pending, state);
  }
}

/**
 * Starts what a batch's conversions read before they run (the FFmpeg
 * driver's source headers), a few items ahead of the `lanes` converting;
 * `reached` the item a lane starts, `stop` when the batch ends.
 */
export function prepareBatchSources(items: readonly BatchSource[], lanes: number): ProbeAhead {
  return probeFfmpegSourcesAhead(items, lanes);
}

/** Dispatches, then with a destination saves the result there and answers the saved outputs. */
export async function convertFile(
  file: ConversionInput,
  format: string,
  engineOptions: unknown,
  log: Log,
  args: string[],
  local: boolean,
  originalPath: string | null = null,
  isStep = false,
  outputPath: SaveTarget | null = null,
): Promise<ConversionOutput | ConversionOutput[]> {
  const result = await dispatchConversion(file, format, engineOptions, log, args, originalPath, isStep, null);
  throwIfCancelled();
  // A bundle is saved as a whole by its caller (savePandocBundle), never file by file.
  if (local && outputPath && !isStep && !isPandocResourceBundle(result)) return saveConversionOutputs(result, outputPath, log);
  return result;
}

export interface ConvertOneOptions {
  file: ConversionInput;
  selectedFormat: string;
  args: string[];
  local: boolean;
  originalFilePath?: string | null;
  outputPath?: SaveTarget | null;
  onLog: Log;
  convert?: typeof convertFile;
}

/** Converts one input and classifies the result. */
export async function convertOne({
  file,
  selectedFormat,
  args,
  local,
  originalFilePath = null,
  outputPath = null,
  onLog,
  convert = convertFile,
}: ConvertOneOptions): Promise<ConversionResult> {
  const filename = `${stemOf(file.name)}.${outputExtension(selectedFormat)}`;
  // A document with its pictures is saved as a set by the caller.
  if (producesPandocBundle(file, selectedFormat)) outputPath = null;
  const result = await convert(file, selectedFormat, null, onLog, args, local, originalFilePath, false, outputPath);
  if (activeSession()?.cancelled && !outputPath) {
    // Cancelled as the run ended: nobody takes this output, so its temporary files go now.
    const state: CleanupState = { log: onLog, protectedPaths: new Set(originalFilePath ? [originalFilePath] : []), removedPaths: new Set(), revokedUrls: new Set() };
    await cleanupOutputs(result, state);
  }
  throwIfCancelled();
  if (isPandocResourceBundle(result)) return { kind: "bundle", output: pandocBundleDownload(result, filename) };
  if (Array.isArray(result)) return { kind: "multiple", output: result };
  if (result?.tempFilePath) return { kind: "single", output: { ...result, filename: result.filename && outputPath ? result.filename : filename } };
  if (result?.url) return { kind: "single", output: { ...result, filename } };
  throw new Error("Conversion failed - no result returned");
}
