// The page's own FFmpeg (WebAssembly, in a worker of its own): converts one
// page file without any installed tool. The desktop program uses it only to
// decode previews of images that have no file on disk. A loaded engine stays
// warm for 30 s after a conversion; a cancel terminates it at once.
import { fetchFile } from "@ffmpeg/util";
import mime from "mime";
import { isAudioFormat, isImageFormat, isVideoFormat } from "../catalogue/formats";
import { mergeResizeIntoFilter } from "../controls/resize";
import { cancelledError, conversionSignal, registerStopper, throwIfCancelled } from "../converter/session";
import { filterArgsForTool } from "../drivers/argumentWhitelists";
import {
  addAdditionalArgs,
  forceAudioOnlyOutputArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
  videoCodecFromArgs,
} from "../drivers/ffmpegNormalizers";
import { engineFailure, isShortPreviewClip, prepareEngineArgs } from "./args";
import { downloadEngineFile } from "./download";
import { encodeJpegInPage, JPEG_TARGETS, pageJpegOptions, prepareEngineInput } from "./images";
import { fixPcxPaletteInfo } from "./pcx";

export const ENGINE_CACHE_MS = 30_000;
const LOG_LINES = 40;
const PREVIEW_FOLDER = "/preview-input";
const DEFAULT_CORE_URL = "/ffmpeg-core.js";
const DEFAULT_WASM_URL = "/ffmpeg-core.wasm";

export interface EngineLogEvent {
  type?: string;
  message: string;
}
export type EngineLog = (event: EngineLogEvent) => void;

export interface EngineOptions {
  coreURL?: string;
  wasmURL?: string;
}

export interface EngineResult {
  url: string;
  filename: string;
}

/** What the engine offers, as ffmpeg.wasm's FFmpeg class has it. */
export interface Engine {
  loaded: boolean;
  load(config: { coreURL: string; wasmURL: string }, options?: { signal?: AbortSignal }): Promise<unknown>;
  exec(args: string[]): Promise<number>;
  writeFile(path: string, data: Uint8Array): Promise<unknown>;
  readFile(path: string): Promise<Uint8Array | string>;
  createDir(path: string): Promise<unknown>;
  deleteDir(path: string): Promise<unknown>;
  listDir(path: string): Promise<{ name: string; isDir: boolean }[]>;
  deleteFile(path: string): Promise<unknown>;
  mount(fsType: string, options: { files?: File[] }, mountPoint: string): Promise<unknown>;
  unmount(mountPoint: string): Promise<unknown>;
  on(event: "log", callback: (event: EngineLogEvent) => void): void;
  off(event: "log", callback: (event: EngineLogEvent) => void): void;
  terminate(): void;
}

// Loaded only when an engine is first made: the class brings its worker.
let engineClass: Promise<typeof import("@ffmpeg/ffmpeg")> | null = null;
async function newEngine(): Promise<Engine> {
  engineClass ??= import("@ffmpeg/ffmpeg");
  const { FFmpeg } = await engineClass;
  return new FFmpeg() as unknown as Engine;
}

interface CacheSlot {
  engine: Engine;
  key: string;
  timer: ReturnType<typeof setTimeout>;
}
let slot: CacheSlot | null = null;

function takeCached(): { engine: Engine; key: string } | null {
  if (!slot) return null;
  clearTimeout(slot.timer);
  const taken = { engine: slot.engine, key: slot.key };
  slot = null;
  return taken;
}

function putCached(engine: Engine, key: string): void {
  if (slot) {
    clearTimeout(slot.timer);
    slot.engine.terminate();
  }
  const entry: CacheSlot = {
    engine,
    key,
    timer: setTimeout(() => {
      if (slot !== entry) return;
      slot = null;
      engine.terminate();
    }, ENGINE_CACHE_MS),
  };
  slot = entry;
}

const extensionOf = (name: string): string => {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
};

const defaultLog: EngineLog = (event) => console.log(event.message);

/** Runs the engine on the arguments of a JPEG that the page encodes after an engine PNG. */
async function pngThenPageJpeg(
  file: File,
  target: string,
  options: EngineOptions,
  log: EngineLog,
  args: readonly string[],
): Promise<EngineResult> {
  const { engineArgs, jpegArgs } = pageJpegOptions(args);
  const png = await convertFileWithFFmpeg(file, "png", options, log, engineArgs);
  try {
    const blob = await (await fetch(png.url)).blob();
    const encoded = await encodeJpegInPage(new File([blob], "edited.png", { type: "image/png" }), target, jpegArgs);
    if (!encoded) throw new Error("Could not encode the edited JPEG");
    return encoded;
  } finally {
    URL.revokeObjectURL(png.url);
  }
}

/**
 * Converts `file` to `target` with the page's FFmpeg. Answers a blob URL of
 * the output (the caller revokes it) named "output." + target. Failures carry
 * the engine's last log lines as `encoderLog`.
 */
export async function convertFileWithFFmpeg(
  file: File,
  target: string,
  options: EngineOptions = {},
  log: EngineLog = defaultLog,
  args: readonly string[] = [],
): Promise<EngineResult> {
  let work = mergeResizeIntoFilter(args, target);
  const sourceExtension = extensionOf(file.name);

  if (isImageFormat(sourceExtension)) {
    const inPage = await encodeJpegInPage(file, target, work);
    if (inPage) return inPage;
    if (JPEG_TARGETS.has(target) && pageJpegOptions(work).fits) return pngThenPageJpeg(file, target, options, log, work);
  }

  const input = await prepareEngineInput(file, target, work);
  throwIfCancelled();
  const inputExtension = extensionOf(input.name);
  const inputPath = `input.${inputExtension}`;
  const outputPath = `output.${target}`;
  const coreURL = options.coreURL ?? DEFAULT_CORE_URL;
  const wasmURL = options.wasmURL ?? DEFAULT_WASM_URL;
  const key = JSON.stringify([coreURL, wasmURL]);

  let engine: Engine;
  const cached = takeCached();
  if (cached && cached.key === key && cached.engine.loaded) {
    engine = cached.engine;
  } else {
    cached?.engine.terminate();
    engine = await newEngine();
  }

  let stopped = false;
  let succeeded = false;
  const coreBlobs: string[] = [];
  const ring: string[] = [];
  const onLog = (event: EngineLogEvent) => {
    ring.push(event.message);
    if (ring.length > LOG_LINES) ring.shift();
    log(event);
  };
  let unregister = () => {};
  let listening = false;
  const preview = isShortPreviewClip(work) && (isAudioFormat(inputExtension) || isVideoFormat(inputExtension));
  try {
    unregister = registerStopper(() => {
      stopped = true;
      engine.terminate();
    });

    if (!engine.loaded) {
      const signal = conversionSignal();
      const core = await downloadEngineFile(coreURL, "text/javascript", signal);
      throwIfCancelled();
      const wasm = await downloadEngineFile(wasmURL, "application/wasm", signal);
      throwIfCancelled();
      coreBlobs.push(URL.createObjectURL(core), URL.createObjectURL(wasm));
      await engine.load({ coreURL: coreBlobs[0]!, wasmURL: coreBlobs[1]! });
    }
    throwIfCancelled();

    let sourcePath = inputPath;
    if (preview) {
      await engine.createDir(PREVIEW_FOLDER);
      // The engine reads only the ranges it needs, never a copy of the whole file.
      const named = new File([input], inputPath, { type: input.type });
      const mounted = await engine.mount("WORKERFS", { files: [named] }, PREVIEW_FOLDER).catch(() => false);
      if (mounted === false) throw new Error("This conversion engine cannot read a large preview by ranges.");
      sourcePath = `${PREVIEW_FOLDER}/${inputPath}`;
    } else {
      await engine.writeFile(inputPath, await fetchFile(input));
    }

    engine.on("log", onLog);
    listening = true;

    const prepared = prepareEngineArgs(work);
    work = addAdditionalArgs(prepared.args, inputExtension, target, true, (line) => log({ message: line }));
    work = filterArgsForTool(work, "ffmpeg");
    if (preview) {
      const codec = videoCodecFromArgs(work);
      if (codec === "libvpx" || codec === "libvpx-vp9") {
        for (const [flag, value] of [["-deadline", "realtime"], ["-cpu-used", "8"], ["-lag-in-frames", "0"]] as const) {
          if (!work.includes(flag)) work.push(flag, value);
        }
      }
    }
    work = forceAudioOnlyOutputArgs(work, inputExtension, target);
    work = normalizeTimedAudioOnlyOutputTimestampArgs(work, inputExtension, target);
    work = normalizeTimedAsfInputTimestampArgs(work, inputExtension);
    work = normalizeLowRateInputAudioBitrateArgs(work, inputExtension);
    work = normalizeRealMediaInputTimestampArgs(work, inputExtension);
    throwIfCancelled();

    const code = await engine.exec([...prepared.inputArgs, "-i", sourcePath, ...work, outputPath]);
    throwIfCancelled();
    if (code !== 0) throw engineFailure(code, ring);

    let data = (await engine.readFile(outputPath)) as Uint8Array;
    if (target === "pcx") data = fixPcxPaletteInfo(data);
    const blob = new Blob([data as Uint8Array<ArrayBuffer>], { type: mime.getType(target) ?? "application/octet-stream" });
    const url = URL.createObjectURL(blob);
    log({ message: `File converted to ${target} format.` });
    succeeded = true;
    return { url, filename: outputPath };
  } catch (error) {
    // A terminated engine rejects what it was doing; the cancel is the cause.
    if (stopped) throw cancelledError();
    throw error;
  } finally {
    unregister();
    if (listening) engine.off("log", onLog);
    let reusable = succeeded && !stopped && engine.loaded;
    if (reusable) {
      try {
        if (preview) {
          await engine.unmount(PREVIEW_FOLDER);
          await engine.deleteDir(PREVIEW_FOLDER);
        }
        for (const entry of await engine.listDir("/")) {
          if (!entry.isDir) await engine.deleteFile(`/${entry.name}`);
        }
      } catch {
        reusable = false;
      }
    }
    if (reusable) putCached(engine, key);
    else engine.terminate();
    for (const url of coreBlobs) URL.revokeObjectURL(url);
  }
}
