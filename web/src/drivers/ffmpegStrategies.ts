// The FFmpeg driver's run strategies beyond one plain run: the source-relative
// size budget, two-pass encoding, the two-run GIF palette pipeline and the
// RealMedia quality search.
import { isVideoRecompressOnly } from "../conversion/presets";
import { keepSourceStreams, sourceVideoEncoder, type SourceProbe } from "../controls/sourceProbe";
import { hasOption, optionValue, withoutPairs } from "./ffmpegOptions";

export const TWO_PASS_SENTINEL = "-two_pass";
export const GIF_TWO_PASS_THRESHOLD = 1_000_000;
export const BUDGET_FACTOR = 0.97;

// ---- source measurement and size budget ----

export interface SourceMeasurement {
  duration: number;
  videoRate: number;
  otherRate: number;
  bytes: number;
  media: SourceProbe;
}

/** Measures the video and the other streams' bit rates from the probe's header text. */
export function measureSource(media: SourceProbe, bytes: number): SourceMeasurement {
  const text = media.diagnostic.split("Output #")[0]!;
  const d = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/.exec(text);
  const duration = d ? Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]) : 0;
  if (!(duration > 0) || !(bytes > 0)) throw new Error("Could not measure this video for source-relative compression.");
  const lines = text.split(/\r?\n/).filter((l) => /^\s*Stream #/.test(l) && /Video:|Audio:/.test(l));
  const rateOf = (line: string) => {
    const m = /,\s*(\d+(?:\.\d+)?) kb\/s/.exec(line);
    return m ? Number(m[1]) * 1000 : undefined;
  };
  const video = lines.find((l) => l.includes("Video:"));
  if (!video) throw new Error("This file has no video stream to compress.");
  const overall = (bytes * 8) / duration;
  const audio = lines
    .filter((l) => l.includes("Audio:"))
    .reduce((sum, line) => sum + (rateOf(line) ?? Math.min(128000, overall / 4)), 0);
  const videoRate = Math.min(rateOf(video) ?? overall - audio, overall - audio);
  if (!(videoRate > 0)) throw new Error("Could not measure the video bitrate.");
  return { duration, videoRate, otherRate: Math.max(0, overall - videoRate), bytes, media };
}

export interface BudgetResult {
  args: string[];
  videoRate: number;
  estimatedBytesPerSecond: number;
  sourceBytes: number;
  preserveIfLarger: boolean;
  budgetEvidence: {
    sourceBytes: number;
    duration: number;
    sourceVideoBitrate: number;
    otherBitrate: number;
    percent: number;
    targetVideoBitrate: number;
  };
}

const BUDGET_DROPPED = new Set(["-crf", "-b:v"]);
const AUDIO_CHOICES = ["-c:a", "-codec:a", "-acodec", "-b:a", "-af", "-ar", "-ac", "-an"];
const VIDEO_CODEC = /^-(?:c:v|codec:v|vcodec)(?::\d+)?$/;

/** Turns "-video_size_percent p" into a target video bitrate with two-pass encoding. */
export function applySizeBudget(
  args: readonly string[],
  inputExtension: string,
  outputFormat: string,
  measurement: SourceMeasurement,
): BudgetResult {
  let at = -1;
  args.forEach((a, i) => a === "-video_size_percent" && (at = i));
  const percent = Number(args[at + 1]);
  const keep = isVideoRecompressOnly(inputExtension, outputFormat, args);
  if (!Number.isFinite(percent) || percent < 10 || percent > 100) {
    throw new Error("Video size must be between 10 and 100 percent.");
  }
  const target = Math.max(1, Math.floor(((measurement.videoRate * percent) / 100) * BUDGET_FACTOR));
  const rest = withoutPairs(
    args.filter((_, i) => i !== at && i !== at + 1).filter((a) => a !== TWO_PASS_SENTINEL),
    BUDGET_DROPPED,
  );
  const encoder = sourceVideoEncoder(measurement.media, outputFormat, true) ?? "libx264";
  if (keep) rest.push("-map", "0", "-c", "copy", "-c:v:0", encoder);
  else if (inputExtension.toLowerCase() === outputFormat.toLowerCase() && !AUDIO_CHOICES.some((f) => rest.includes(f))) {
    rest.push("-c:a", "copy");
  }
  if (!rest.some((a) => VIDEO_CODEC.test(a))) rest.push("-c:v", encoder);
  rest.push("-b:v", String(target), TWO_PASS_SENTINEL);
  return {
    args: keepSourceStreams(rest, measurement.media, outputFormat),
    videoRate: target,
    estimatedBytesPerSecond: (target + measurement.otherRate) / 8,
    sourceBytes: measurement.bytes,
    preserveIfLarger: keep,
    budgetEvidence: {
      sourceBytes: measurement.bytes,
      duration: measurement.duration,
      sourceVideoBitrate: measurement.videoRate,
      otherBitrate: measurement.otherRate,
      percent,
      targetVideoBitrate: target,
    },
  };
}

// ---- two-pass ----

/** Removes the first "-two_pass" in place; tells whether there was one. */
export function removeTwoPassSentinel(args: string[]): boolean {
  const at = args.indexOf(TWO_PASS_SENTINEL);
  if (at < 0) return false;
  args.splice(at, 1);
  return true;
}

export function selectTwoPassDefaultVideoBitrate(format: string, size: number): string {
  return String(format).toLowerCase() === "gif" && Number.isFinite(size) && size >= GIF_TWO_PASS_THRESHOLD ? "10000k" : "500k";
}

export async function resolveTwoPassInputSizeBytes(
  file: { size?: number } | null | undefined,
  path: string | null | undefined,
  stat: (path: string) => Promise<{ size: number }>,
): Promise<number> {
  if (file && Number.isFinite(file.size) && file.size! > 0) return file.size!;
  if (path) {
    try {
      const { size } = await stat(path);
      if (Number.isFinite(size)) return size;
    } catch {
      // unknown size
    }
  }
  return NaN;
}

const CRF = /^-crf(?::v(?::\d+)?)?(=.*)?$/;
const BITRATE = /^-b:v(?::\d+)?(=.*)?$/;

/** Two-pass needs a bitrate: drops every CRF and adds "-b:v" when none is set. Changes `args` in place. */
export function normalizeTwoPassRateControl(args: string[], bitrate = "500k"): string[] {
  for (let i = 0; i < args.length; ) {
    const m = CRF.exec(args[i]!);
    if (!m) {
      i++;
      continue;
    }
    const takesNext = !m[1] && i + 1 < args.length && !args[i + 1]!.startsWith("-");
    args.splice(i, takesNext ? 2 : 1);
  }
  if (!args.some((a) => BITRATE.test(a))) args.push("-b:v", bitrate);
  return args;
}

export function buildTwoPassControl(pass: number, prefix: string, codec?: string): { args: string[]; ownedPaths: string[] } {
  if (pass !== 1 && pass !== 2) throw new Error(`Two-pass pass number must be 1 or 2, received ${pass}`);
  if (!prefix) throw new Error("Two-pass conversion requires a temporary pass-log prefix");
  const args = ["-pass", String(pass), "-passlogfile", prefix];
  const ownedPaths = [prefix, `${prefix}-0.log`, `${prefix}-0.log.mbtree`];
  if (codec === "libx265") {
    args.push("-x265-stats", prefix);
    ownedPaths.push(`${prefix}.cutree`, `${prefix}.temp`, `${prefix}.cutree.temp`);
  }
  return { args, ownedPaths };
}

// ---- GIF palette pipeline ----

export function planOptimizedGifPipeline(args: readonly string[]): {
  hasUserComplexFilter: boolean;
  userFilters: string;
  remainingArgs: string[];
} {
  const isVideoFilter = (a: string) => /^--?(vf|filter:v)(=|$)/.test(a);
  const userFilters = (() => {
    let value = "";
    args.forEach((a, i) => {
      if (!isVideoFilter(a)) return;
      const eq = a.indexOf("=");
      value = eq >= 0 ? a.slice(eq + 1) : args[i + 1] ?? "";
    });
    return value;
  })();
  const remainingArgs: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (isVideoFilter(args[i]!)) {
      if (!args[i]!.includes("=")) i++;
      continue;
    }
    remainingArgs.push(args[i]!);
  }
  return {
    hasUserComplexFilter: hasOption(args, "filter_complex") || hasOption(args, "lavfi"),
    userFilters,
    remainingArgs,
  };
}

export function parseGifSeekSeconds(value: unknown): number | null {
  const text = String(value ?? "").trim();
  if (!text) return null;
  if (/^-?\d+(\.\d+)?$/.test(text)) {
    const n = Number(text);
    return n >= 0 ? n : null;
  }
  const m = /^\+?(?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?)$/.exec(text);
  if (!m) return null;
  const minutes = Number(m[2]);
  const seconds = Number(m[3]);
  if (minutes >= 60 || seconds >= 60) return null;
  return Number(m[1] ?? 0) * 3600 + minutes * 60 + seconds;
}

function frameRateFilter(rate: string | undefined): string {
  const text = String(rate ?? "").trim();
  const m = /^(\d+(?:\.\d+)?)(?:\/(\d+(?:\.\d+)?))?$/.exec(text);
  if (!m) return "";
  const value = m[2] === undefined ? Number(m[1]) : Number(m[1]) / Number(m[2]);
  return Number.isFinite(value) && value > 0 ? `fps=${text}` : "";
}

export function buildGifPaletteFilters(userFilters: string, start: number | null, duration: number | null, rate?: string): string {
  const trim = [
    start !== null && start > 0 ? `start=${start}` : "",
    duration !== null && Number.isFinite(duration) ? `duration=${duration}` : "",
  ].filter(Boolean);
  return [
    trim.length ? `trim=${trim.join(":")}` : "",
    trim.length ? "setpts=PTS-STARTPTS" : "",
    userFilters.trim(),
    frameRateFilter(rate),
    "palettegen=max_colors=256:stats_mode=diff",
  ]
    .filter(Boolean)
    .join(",");
}

const PALETTE_USE = "paletteuse=dither=sierra2_4a:diff_mode=rectangle";

export function buildGifPaletteUseFilter(userFilters: string, rate?: string): string {
  const chain = [userFilters.trim(), frameRateFilter(rate)].filter(Boolean).join(",");
  return chain ? `[0:v]${chain}[processed];[processed][1:v]${PALETTE_USE}` : `[0:v][1:v]${PALETTE_USE}`;
}

export function buildGifPaletteCommandArgs(input: string, palette: string, args: readonly string[], userFilters: string): string[] {
  const ss = optionValue(args, "ss");
  const t = optionValue(args, "t");
  const r = optionValue(args, "r");
  const start = ss === undefined ? null : parseGifSeekSeconds(ss);
  if (ss !== undefined && start === null) throw new Error(`Invalid GIF seek timestamp: ${ss}`);
  const duration = t === undefined ? null : parseGifSeekSeconds(t);
  if (t !== undefined && duration === null) throw new Error(`Invalid GIF duration: ${t}`);
  return [
    "-y",
    "-i",
    input,
    ...(t !== undefined ? ["-t", t] : []),
    ...(r !== undefined ? ["-r", r] : []),
    "-vf",
    buildGifPaletteFilters(userFilters, start, duration, r),
    "-frames:v",
    "1",
    "-update",
    "1",
    palette,
  ];
}

// ---- RealMedia quality search ----

const TOO_LARGE = /Muxing packets larger than 64 kB \(\d+\) is not supported/;
export const REALMEDIA_TOO_LARGE =
  "RealMedia cannot store this image within its 64 KB frame limit at this resolution. Choose a smaller resolution or a modern video format.";

/** A command line with quality f: the first "-q:v" replaced, or put just before the output. */
export function withRealMediaQuality(command: readonly string[], quality: number): string[] {
  const result = [...command];
  const at = result.indexOf("-q:v");
  if (at >= 0 && at + 1 < result.length) result[at + 1] = String(quality);
  else result.splice(result.length - 1, 0, "-q:v", String(quality));
  return result;
}

/**
 * Finds the best quality that fits RealMedia's frame limit by halving 2..31.
 * `run` runs one command line and rejects with the tool's failure text.
 */
export async function realMediaQualitySearch(
  command: readonly string[],
  run: (args: string[]) => Promise<string>,
  log: (line: string) => void,
): Promise<string> {
  const attempt = async (args: string[]): Promise<{ ok: true; out: string } | { ok: false }> => {
    try {
      return { ok: true, out: await run(args) };
    } catch (error) {
      if (TOO_LARGE.test(error instanceof Error ? error.message : String(error))) return { ok: false };
      throw error;
    }
  };
  const first = await attempt([...command]);
  if (first.ok) return first.out;
  const at = command.indexOf("-q:v");
  const q0 = at >= 0 ? Number(command[at + 1]) : 2;
  let low = Math.max(2, Number.isFinite(q0) ? q0 : 2);
  let high = 31;
  if (!(await attempt(withRealMediaQuality(command, high))).ok) throw new Error(REALMEDIA_TOO_LARGE);
  while (high - low > 1) {
    const mid = Math.floor((high + low) / 2);
    if ((await attempt(withRealMediaQuality(command, mid))).ok) high = mid;
    else low = mid;
  }
  log(`RealMedia's 64 KB frame limit requires quality ${high} at this resolution; using the highest supported quality.`);
  return run(withRealMediaQuality(command, high));
}
