// What the source file holds (codecs, pixel format, rates, precision), read
// from FFmpeg's stream headers, and the rules that keep those values when
// the output container allows them.
import { invoke } from "../bridge";
import { defaultVideoCodec } from "../conversion/applicability";
import { AUDIO_CONTAINER_CODECS, VIDEO_CONTAINER_CODECS } from "../conversion/codecs";

export interface AudioPrecision {
  kind: "integer" | "float";
  bits: number;
}

export interface SourceProbe {
  codec?: string;
  audioCodec?: string;
  values: Record<string, string>;
  audioPrecision: AudioPrecision | null;
  diagnostic: string;
  encoderPixels: Record<string, string[]> | null;
}

export const VIDEO_ENCODERS: Readonly<Record<string, string>> = {
  h264: "libx264",
  hevc: "libx265",
  vp8: "libvpx",
  vp9: "libvpx-vp9",
  av1: "libaom-av1",
  prores: "prores_ks",
  mpeg4: "mpeg4",
  mpeg2video: "mpeg2video",
  mpeg1video: "mpeg1video",
  ffv1: "ffv1",
  mjpeg: "mjpeg",
  huffyuv: "huffyuv",
  theora: "libtheora",
};

export const AUDIO_ENCODERS: Readonly<Record<string, string>> = {
  aac: "aac",
  mp3: "libmp3lame",
  opus: "libopus",
  vorbis: "libvorbis",
  flac: "flac",
  alac: "alac",
  ac3: "ac3",
  eac3: "eac3",
  wavpack: "wavpack",
  tta: "tta",
};

export const RATE_CONTROLLABLE = new Set(
  "libx264 libx265 libvpx libvpx-vp9 libaom-av1 mpeg4 mpeg2video mpeg1video libtheora".split(" "),
);

export const FIXED_ENCODERS: Readonly<Record<string, readonly string[]>> = {
  mp4: ["libx264", "libx265"],
  m4v: ["libx264"],
  mov: ["libx264", "libx265", "prores", "prores_ks", "prores_aw"],
};

const Y = ["yuv420p", "yuv422p", "yuv444p"];
const Y10 = Y.map((f) => `${f}10le`);
const Y12 = Y.map((f) => `${f}12le`);
const PRORES = ["yuv422p10le", "yuv444p10le", "yuva444p10le"];

export const ENCODER_PIXEL_FORMATS: Readonly<Record<string, readonly string[]>> = {
  libx264rgb: ["rgb24", "bgr24", "bgr0"],
  libx264: [...Y, ...Y10],
  libx265: [...Y, ...Y10, ...Y12],
  "libvpx-vp9": [...Y, "yuva420p", ...Y10, ...Y12],
  "libaom-av1": [...Y, ...Y10],
  libvpx: ["yuv420p", "yuva420p"],
  libtheora: Y,
  mpeg4: ["yuv420p"],
  libopenh264: ["yuv420p"],
  mpeg1video: ["yuv420p"],
  mpeg2video: ["yuv420p", "yuv422p"],
  mjpeg: [...Y, "yuvj420p", "yuvj422p", "yuvj444p"],
  ffv1: [...Y, ...Y10, ...Y12, "yuv420p16le", "yuv422p16le", "yuv444p16le", "bgra", "bgr0", "rgb48le", "rgba64le", "gray", "gray16le"],
  huffyuv: ["yuv422p", "rgb24", "bgra"],
  utvideo: [...Y, "gbrp", "gbrap"],
  magicyuv: [...Y, "gbrp", "gbrap", "yuva444p", "gray"],
  prores: PRORES,
  prores_ks: PRORES,
  prores_aw: PRORES,
  png: ["rgb24", "rgba", "rgb48be", "rgba64be", "gray", "gray16be"],
  gif: ["rgb8", "bgr8", "gray", "pal8"],
};

export const PIXEL_FAMILIES: readonly (readonly string[])[] = [
  ["rgba", "bgra", "argb", "abgr", "gbrap", "pal8"],
  ["rgb24", "bgr24", "bgr0", "rgb0", "0rgb", "0bgr", "gbrp"],
  ["rgb48le", "rgb48be", "gbrp16le", "gbrp16be"],
  ["rgba64le", "rgba64be", "gbrap16le", "gbrap16be"],
  ["gray16le", "gray16be"],
];

const CHANNELS: Record<string, number> = { mono: 1, stereo: 2, "5.1": 6, "7.1": 8 };

function precisionOfName(name: string | undefined): AudioPrecision | null {
  if (!name) return null;
  if (/^(flt|pcm_f32)/.test(name)) return { kind: "float", bits: 32 };
  if (/^(dbl|pcm_f64)/.test(name)) return { kind: "float", bits: 64 };
  const integer = /^(?:pcm_)?[su](\d+)/.exec(name);
  return integer ? { kind: "integer", bits: Number(integer[1]) } : null;
}

const isStreamLine = (line: string) => /^\s*Stream #/.test(line);

/** The fields of a probe from FFmpeg's header text (everything before "Output #"). */
export function parseSourceHeaders(text: string): Omit<SourceProbe, "encoderPixels"> {
  const diagnostic = String(text ?? "").split("Output #")[0]!;
  const lines = diagnostic.split(/\r?\n/);
  const values: Record<string, string> = {};
  const videoIndex = lines.findIndex((l) => isStreamLine(l) && l.includes("Video:") && !l.includes("attached pic"));
  const audioLine = lines.find((l) => isStreamLine(l) && l.includes("Audio:"));
  let codec: string | undefined;
  let audioCodec: string | undefined;
  let audioPrecision: AudioPrecision | null = null;

  const rotation = /rotation of (-?\d+(?:\.\d+)?) degrees/.exec(diagnostic);
  const rotated = rotation ? Math.abs(Number(rotation[1])) % 180 === 90 : false;

  if (videoIndex >= 0) {
    const line = lines[videoIndex]!;
    codec = /Video:\s*([\w-]+)/.exec(line)?.[1];
    const shape = /Video:[^,]*,\s*([\w]+)(?:\([^)]*\))?,\s*(\d+)x(\d+)/.exec(line);
    let pixel = shape?.[1];
    if (shape) values.s = rotated ? `${shape[3]}x${shape[2]}` : `${shape[2]}x${shape[3]}`;
    const fps = /([\d.]+) fps/.exec(line);
    if (fps) values.r = fps[1]!;
    const dar = /DAR (\d+):(\d+)/.exec(line);
    if (dar) values.aspect = rotated ? `${dar[2]}:${dar[1]}` : `${dar[1]}:${dar[2]}`;
    const kbs = /(\d+) kb\/s/.exec(line);
    if (kbs) values["b:v"] = kbs[1]!;
    if (codec === "vp8" || codec === "vp9") {
      const meta: string[] = [];
      for (let i = videoIndex + 1; i < lines.length && !isStreamLine(lines[i]!); i++) meta.push(lines[i]!);
      if (meta.some((l) => /alpha_mode\s*:\s*1\s*$/.test(l))) pixel = "yuva420p";
    }
    if (codec === "av1" && pixel && /major_brand\s*:\s*avi[fs]/.test(diagnostic)) {
      const videos = lines.filter((l) => isStreamLine(l) && l.includes("Video:"));
      if (videos.length === 2 && /Video:\s*av1\b.*\b(gray|gray10le|gray12le)\b/.test(videos[1]!)) {
        pixel = pixel.replace(/^yuv/, "yuva").replace(/^gbrp/, "gbrap");
      }
    }
    if (pixel) values.pix_fmt = pixel;
    if (codec) values["c:v"] = VIDEO_ENCODERS[codec] ?? codec;
  }
  if (audioLine) {
    audioCodec = /Audio:\s*([\w-]+)/.exec(audioLine)?.[1];
    if (audioCodec) values.acodec = audioCodec.startsWith("pcm_") ? audioCodec : AUDIO_ENCODERS[audioCodec] ?? audioCodec;
    const hz = /(\d+) Hz/.exec(audioLine);
    if (hz) values.ar = hz[1]!;
    const layout = /Hz,\s*([^,]+)/.exec(audioLine)?.[1]?.trim();
    if (layout) {
      const count = CHANNELS[layout] ?? Number(/(\d+) channels/.exec(layout)?.[1]);
      if (Number.isFinite(count)) values.ac = String(count);
    }
    const sampleFormat = /,\s*(u8|s16|s24|s32|flt|dbl)(p?)\b/.exec(audioLine);
    if (sampleFormat) values.sample_fmt = sampleFormat[1]! + sampleFormat[2]!;
    const kbs = /(\d+) kb\/s/.exec(audioLine);
    if (kbs) values["b:a"] = kbs[1]!;
    const bits = /\((\d+) bit\)/.exec(audioLine);
    const base = precisionOfName(audioCodec) ?? precisionOfName(values.sample_fmt);
    if (base) audioPrecision = bits ? { kind: base.kind, bits: Number(bits[1]) } : base;
  }
  const duration = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/.exec(diagnostic);
  if (duration) {
    values.t = `${duration[1]}:${duration[2]}:${duration[3]}`;
    values.ss = "00:00:00";
  }
  return { codec, audioCodec, values, audioPrecision, diagnostic };
}

export interface ProbeDeps {
  stat: (path: string) => Promise<{ size: number; mtimeMs: number | null }>;
  customPath?: string;
}

const probeCache = new Map<string, Promise<SourceProbe>>();
// Enough for a batch of dozens: the settings read every file before the
// batch reaches it, and an entry dropped early is read a second time.
const PROBE_CACHE_LIMIT = 64;

/** The encoders' pixel formats as this FFmpeg reports them, or null when it cannot tell. */
export async function getEncoderPixelFormats(manualToolPath = ""): Promise<Record<string, string[]> | null> {
  try {
    return await invoke<Record<string, string[]>>("video_encoder_pixel_formats", { manualToolPath });
  } catch {
    return null;
  }
}

type SourceHeaders = Omit<SourceProbe, "encoderPixels">;
const headerCache = new Map<string, Promise<SourceHeaders>>();

/** Keeps `value` under `key`, the oldest entry going past the limit; a failure is not kept. */
function remember<T>(cache: Map<string, Promise<T>>, key: string, value: Promise<T>): Promise<T> {
  cache.set(key, value);
  if (cache.size > PROBE_CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  value.catch(() => {
    if (cache.get(key) === value) cache.delete(key);
  });
  return value;
}

const probeKey = async (path: string, { stat, customPath = "" }: ProbeDeps) => {
  const info = await stat(path);
  return JSON.stringify([path, info.size, info.mtimeMs, customPath]);
};

function sourceHeaders(key: string, path: string, customPath: string): Promise<SourceHeaders> {
  return (
    headerCache.get(key) ??
    remember(headerCache, key, invoke<string>("compression_source_headers", { path, manualToolPath: customPath }).then(parseSourceHeaders))
  );
}

export interface ProbeAhead {
  /** The batch has started the item at `index`: reads may run `ahead` items past it. */
  reached(index: number): void;
  /** Starts no further reads; those under way still land in the cache. */
  stop(): void;
}

/**
 * Reads the stream headers of a batch's sources into the cache that
 * `probeSourceStreams` and `probeSourceMedia` share, in the batch's order,
 * `parallel` at a time and never more than `ahead` items past the furthest
 * one reached, so each conversion finds its source read, or awaits the read
 * under way, instead of starting one when its turn comes. A null path is
 * skipped. A failed read is not kept: the conversion reads again and fails
 * or goes on as it would have. A file changed since its read has another
 * key, so the conversion reads it again.
 */
export function probeSourcesAhead(
  paths: readonly (string | null)[],
  deps: ProbeDeps | Promise<ProbeDeps>,
  { parallel = 3, ahead = 6 }: { parallel?: number; ahead?: number } = {},
): ProbeAhead {
  let next = 0;
  let running = 0;
  let furthest = 0;
  let stopped = false;
  let ready: ProbeDeps | null = null;
  const read = async (path: string, given: ProbeDeps) => {
    const key = await probeKey(path, given);
    await sourceHeaders(key, path, given.customPath ?? "");
  };
  const pump = () => {
    while (ready && !stopped && running < parallel && next < paths.length && next <= furthest + ahead) {
      const path = paths[next++];
      if (!path) continue;
      running++;
      read(path, ready)
        .catch(() => {})
        .finally(() => {
          running--;
          pump();
        });
    }
  };
  Promise.resolve(deps).then(
    (resolved) => {
      ready = resolved;
      pump();
    },
    () => (stopped = true),
  );
  return {
    reached(index) {
      if (index > furthest) furthest = index;
      pump();
    },
    stop() {
      stopped = true;
    },
  };
}

/**
 * `probeSourcesAhead` with one FFmpeg run for a group of sources (one
 * start-up instead of one a file): the first `first` paths and the `group`
 * after them are read at once, each later group once the batch reaches the
 * group before it. A path its group's run could not answer is read alone
 * under the same cache entry, so a conversion waiting for it waits once.
 * Groups stay small enough that the reads ahead fit in the cache.
 */
export function probeSourcesAheadTogether(
  paths: readonly (string | null)[],
  deps: ProbeDeps | Promise<ProbeDeps>,
  { first = 3, group = 9 }: { first?: number; group?: number } = {},
): ProbeAhead {
  const size = Math.max(1, Math.min(group, Math.floor((PROBE_CACHE_LIMIT - first) / 2)));
  const start = (k: number) => Math.min(paths.length, k === 0 ? 0 : first + (k - 1) * size);
  let next = 0; // the next group to read
  let furthest = 0;
  let stopped = false;
  let ready: ProbeDeps | null = null;
  const read = (from: number, to: number, given: ProbeDeps) => {
    const customPath = given.customPath ?? "";
    const group = paths.slice(from, to).filter((path): path is string => !!path);
    if (group.length === 0) return;
    const together = invoke<(string | null)[]>("compression_sources_headers", { paths: group, manualToolPath: customPath }).catch(() => null);
    // Each entry is kept as soon as its file is known, so a conversion asking
    // meanwhile waits for this run instead of starting its own.
    group.forEach((path, i) => {
      probeKey(path, given).then(
        (key) => {
          if (headerCache.has(key)) return;
          const alone = () => invoke<string>("compression_source_headers", { path, manualToolPath: customPath });
          remember(headerCache, key, together.then((texts) => (typeof texts?.[i] === "string" ? texts[i]! : alone())).then(parseSourceHeaders));
        },
        () => {},
      );
    });
  };
  const pump = () => {
    while (ready && !stopped && start(next) < paths.length && (next === 0 || furthest >= start(next - 1))) {
      const given = ready;
      const from = start(next);
      const to = start(++next);
      read(from, to, given);
    }
  };
  Promise.resolve(deps).then(
    (resolved) => {
      ready = resolved;
      pump();
    },
    () => (stopped = true),
  );
  return {
    reached(index) {
      if (index > furthest) furthest = index;
      pump();
    },
    stop() {
      stopped = true;
    },
  };
}

/** The probe of one source, cached by path, size, time and FFmpeg location; a failed probe is not kept. */
export async function probeSourceMedia(path: string, deps: ProbeDeps): Promise<SourceProbe> {
  const customPath = deps.customPath ?? "";
  const key = await probeKey(path, deps);
  const cached = probeCache.get(key);
  if (cached) return cached;
  const probe = Promise.all([sourceHeaders(key, path, customPath), getEncoderPixelFormats(customPath)]).then(([fields, encoderPixels]) => ({
    ...fields,
    encoderPixels,
  }));
  return remember(probeCache, key, probe);
}

/**
 * The probe a conversion's arguments are built from. The encoders' pixel
 * formats matter only for a video stream: a source without one (cover art
 * aside) gets null there and does not wait for FFmpeg to be asked about its
 * encoders. The header read is shared with probeSourceMedia.
 */
export async function probeSourceStreams(path: string, deps: ProbeDeps): Promise<SourceProbe> {
  const key = await probeKey(path, deps);
  const known = headerCache.get(key);
  const whole = probeCache.get(key);
  if (!known && whole) return whole;
  const headers = await (known ?? sourceHeaders(key, path, deps.customPath ?? ""));
  if (headers.codec) return probeSourceMedia(path, deps);
  return { ...headers, encoderPixels: null };
}

const videoContainer = (container: string) => VIDEO_CONTAINER_CODECS[container.toLowerCase()];
const audioContainer = (container: string) => AUDIO_CONTAINER_CODECS[container.toLowerCase()];

export function encoderPixelFormats(
  encoder: string,
  container: string,
  encoderPixels: Record<string, string[]> | null | undefined,
): string[] {
  let list = [...(ENCODER_PIXEL_FORMATS[encoder] ?? videoContainer(container)?.pixelFormats ?? [])];
  if ((encoder === "libvpx" || encoder === "libvpx-vp9") && !["webm", "mkv"].includes(container.toLowerCase())) {
    list = list.filter((f) => !f.startsWith("yuva"));
  }
  const reported = encoderPixels?.[encoder];
  if (reported) list = list.filter((f) => reported.includes(f));
  return list;
}

export function sourceVideoEncoder(probe: SourceProbe | null | undefined, container: string, strict = false): string | null {
  const encoder = probe?.values["c:v"];
  const codecs = videoContainer(container)?.codecs ?? [];
  const fixed = FIXED_ENCODERS[container.toLowerCase()];
  if (
    encoder &&
    codecs.includes(encoder) &&
    (!fixed || fixed.includes(encoder)) &&
    (probe?.encoderPixels?.[encoder] === undefined || probe.encoderPixels[encoder]!.length > 0) &&
    (!strict || RATE_CONTROLLABLE.has(encoder))
  ) {
    return encoder;
  }
  if ((strict || (fixed && !(encoder && fixed.includes(encoder)))) && codecs.includes("libx264")) return "libx264";
  return null;
}

/** Whether the source's streams can be stored in the container as they are. */
export function sourceFitsContainer(probe: SourceProbe | null | undefined, container: string): boolean {
  const fixed = FIXED_ENCODERS[container.toLowerCase()];
  if (!fixed || !probe?.codec) return true;
  const encoder = probe.values["c:v"];
  if (!encoder || !fixed.includes(encoder)) return false;
  if (probe.codec === "hevc") {
    const line = probe.diagnostic.split(/\r?\n/).find((l) => l.includes("Video:") && l.includes("hevc")) ?? "";
    if (!/hevc.*\(hvc1 \//.test(line)) return false;
  }
  return probe.audioCodec !== "opus" && probe.audioCodec !== "vorbis";
}

const PCM = /^pcm_([sf])(\d+)(le|be)$/;

export function sourceAudioPrecision(probe: SourceProbe | null | undefined): AudioPrecision | null {
  if (!probe) return null;
  return probe.audioPrecision ?? precisionOfName(probe.audioCodec) ?? precisionOfName(probe.values.sample_fmt);
}

const mantissa = (p: AudioPrecision) => (p.bits === 64 ? 53 : p.bits === 32 ? 24 : p.bits);

/** Whether target precision holds every sample of the source precision. */
export function precisionHolds(source: AudioPrecision, target: AudioPrecision): boolean {
  if (source.kind === target.kind) return target.bits >= source.bits;
  return source.kind === "integer" && target.kind === "float" && mantissa(target) >= source.bits;
}

export function sourceAudioEncoder(probe: SourceProbe | null | undefined, container: string): string | null {
  const encoder = probe?.values.acodec;
  const entry = audioContainer(container);
  if (!encoder || !entry) return null;
  if (entry.codecs.includes(encoder)) return encoder;
  const pcm = PCM.exec(encoder);
  if (pcm) {
    const swapped = `pcm_${pcm[1]}${pcm[2]}${pcm[3] === "le" ? "be" : "le"}`;
    if (entry.codecs.includes(swapped)) return swapped;
  }
  const source = sourceAudioPrecision(probe);
  if (!source) return null;
  const candidates = entry.codecs
    .map((codec) => ({ codec, precision: precisionOfName(codec) }))
    .filter((c): c is { codec: string; precision: AudioPrecision } => !!c.precision && c.codec.startsWith("pcm_"))
    .filter((c) => precisionHolds(source, c.precision))
    .sort(
      (a, b) =>
        Number(a.precision.kind !== source.kind) - Number(b.precision.kind !== source.kind) || a.precision.bits - b.precision.bits,
    );
  return candidates[0]?.codec ?? null;
}

const optionValue = (args: readonly string[], names: RegExp): string | undefined => {
  let value: string | undefined;
  for (let i = 0; i < args.length - 1; i++) if (names.test(args[i]!)) value = args[i + 1];
  return value;
};
const hasOption = (args: readonly string[], names: RegExp) => args.some((t) => names.test(t));

const VIDEO_CODEC = /^-(?:c:v|codec:v|vcodec)$/;
const ANY_CODEC = /^-(?:c|codec)$/;
const AUDIO_CODEC_ANY = /^-(?:c|codec|c:a|codec:a|acodec)(?::\d+)?$/;

/** Adds the source's video encoder, pixel format and audio encoder where the container takes them. */
export function keepSourceStreams(args: readonly string[], probe: SourceProbe | null | undefined, container: string): string[] {
  const result = [...args];
  if (!probe) return result;
  let encoder = optionValue(result, VIDEO_CODEC) ?? optionValue(result, ANY_CODEC);
  if (!encoder) {
    const chosen = sourceVideoEncoder(probe, container);
    if (chosen) {
      result.push("-c:v", chosen);
      encoder = chosen;
    }
  }
  const pixel = probe.values.pix_fmt;
  if (encoder && pixel && !result.includes("-pix_fmt")) {
    const fixed = FIXED_ENCODERS[container.toLowerCase()];
    const ownEncoder = encoder === probe.values["c:v"];
    if ((!fixed || ownEncoder) && encoderPixelFormats(encoder, container, probe.encoderPixels).includes(pixel)) {
      result.push("-pix_fmt", pixel);
    }
  }
  if (!hasOption(result, AUDIO_CODEC_ANY)) {
    const audio = sourceAudioEncoder(probe, container);
    if (audio) result.push("-c:a", audio);
  }
  return result;
}

const DEEP = /(9|10|12|14|16)(le|be)$|48|64/;
const ALPHA = /^(yuva|gbrap|rgba|bgra|argb|abgr|pal8)/;

/** The pixel format a lossless encode should use, and whether it keeps the source's pixels. */
export function losslessPixelFormat(
  source: string | undefined,
  encoder: string,
  container: string,
  chosen: string | undefined,
  encoderPixels: Record<string, string[]> | null | undefined,
): { pixel: string | null; preserves: boolean } {
  const allowed = encoderPixelFormats(encoder, container, encoderPixels);
  const family = source ? PIXEL_FAMILIES.find((f) => f.includes(source)) ?? [source] : [];
  if (chosen && chosen !== "+") {
    const pixel = chosen.replace(/^\+/, "");
    const preserves = !!source && pixel !== "pal8" && (pixel === source || family.includes(pixel)) && allowed.includes(pixel);
    return { pixel, preserves };
  }
  if (!source) return { pixel: null, preserves: false };
  if (allowed.includes(source)) return { pixel: source, preserves: true };
  const member = family.find((f) => f !== "pal8" && allowed.includes(f));
  if (member) return { pixel: member, preserves: true };
  const alpha = ALPHA.test(source);
  const order: string[] = [];
  if (DEEP.test(source)) {
    order.push(alpha ? "rgba64be" : "rgb48be", alpha ? "rgba64le" : "rgb48le");
    order.push(/(9|10)(le|be)$/.test(source) || !/(12|14|16)(le|be)$|48|64/.test(source) ? "yuv444p10le" : "yuv444p12le");
  }
  if (alpha) order.push("rgba", "bgra", "gbrap", "yuva420p");
  order.push("rgb24", "gbrp", "bgr0", "yuv444p", "yuv422p", "yuv420p");
  return { pixel: order.find((f) => allowed.includes(f)) ?? allowed[0] ?? null, preserves: false };
}

/** FLAC keeps more than 24 bits only with the experimental 32-bit mode. */
export function flacHighResolutionArgs(args: readonly string[], probe: SourceProbe | null | undefined, codec: string | undefined): string[] {
  const result = [...args];
  if (codec !== "flac") return result;
  const source = sourceAudioPrecision(probe);
  const raw = Number(optionValue(result, /^-bits_per_raw_sample$/));
  const deep = (source && !(source.kind === "integer" && source.bits <= 24)) || raw > 24;
  const sampleFormat = optionValue(result, /^-sample_fmt$/);
  const strict = optionValue(result, /^-strict$/);
  if (!deep || (sampleFormat !== undefined && sampleFormat !== "s32")) return result;
  if (strict !== undefined && strict !== "-2" && strict !== "experimental") return result;
  if (!result.includes("-bits_per_raw_sample")) result.push("-bits_per_raw_sample", "32");
  if (strict === undefined) result.push("-strict", "-2");
  return result;
}

const AUDIO_CODEC_FLAG = /^-(?:acodec|c:a|codec:a)$/;
const VIDEO_CODEC_ANY = /^-(?:c:v|codec:v|vcodec|c|codec)(?::\d+)?$/;

const common = <T>(values: readonly (T | null | undefined)[]): T | null =>
  values.length > 0 && values[0] != null && values.every((v) => v === values[0]) ? (values[0] as T) : null;

/** Keeps the sources' shared audio encoder and their lowest sample rate unless the arguments choose them. */
export function sourceAudioArgs(args: readonly string[], probes: readonly (SourceProbe | null)[], container: string): string[] {
  const result = [...args];
  const known = probes.filter((p): p is SourceProbe => !!p);
  if (known.length === 0 || known.length < probes.length) return result;
  if (!hasOption(result, AUDIO_CODEC_FLAG)) {
    const encoder = common(known.map((p) => sourceAudioEncoder(p, container)));
    if (encoder) result.push("-acodec", encoder);
  }
  if (!result.includes("-ar")) {
    const rates = known.map((p) => Number(p.values.ar));
    if (rates.every((r) => r > 0)) result.push("-ar", String(Math.min(...rates)));
  }
  return result;
}

/** `sourceAudioArgs`, then the sources' shared video encoder unless a video codec is chosen. */
export function sourceCodecArgs(
  args: readonly string[],
  probes: readonly (SourceProbe | null)[],
  container: string,
  inputFormat = "",
): string[] {
  const result = sourceAudioArgs(args, probes, container);
  if (hasOption(result, VIDEO_CODEC_ANY)) return result;
  const strict = result.includes("-video_size_percent");
  const known = probes.filter((p): p is SourceProbe => !!p);
  const encoder = known.length === probes.length ? common(known.map((p) => sourceVideoEncoder(p, container, strict))) : null;
  if (encoder) result.push("-c:v", encoder);
  else if (container.toLowerCase() === "webm" && inputFormat) {
    const fallback = defaultVideoCodec("webm", inputFormat);
    if (fallback) result.push("-c:v", fallback);
  }
  return result;
}

const SAMPLE_FORMAT_CODECS: Record<string, string> = { u8: "pcm_u8", s16: "pcm_s16le", s24: "pcm_s24le", s32: "pcm_s32le", flt: "pcm_f32le", dbl: "pcm_f64le" };
const precisionOfSampleFormat = (format: string | undefined) =>
  format ? precisionOfName(SAMPLE_FORMAT_CODECS[format.replace(/p$/, "")] ?? format) : null;

/** Whether encoding with `codec` and `args` keeps every audio sample of the source. */
export function losslessAudioPreserved(probe: SourceProbe | null | undefined, codec: string | undefined, args: readonly string[]): boolean {
  const source = sourceAudioPrecision(probe);
  if (!source || !probe || !codec) return false;
  for (const key of ["ar", "ac"] as const) {
    const given = optionValue(args, new RegExp(`^-${key}$`));
    if (given !== undefined && Number(given) !== Number(probe.values[key])) return false;
  }
  if (hasOption(args, /^-(?:af|filter:a|filter_complex|channel_layout|ch_layout)$/)) return false;
  const sampleFormat = precisionOfSampleFormat(optionValue(args, /^-sample_fmt$/));
  let target: AudioPrecision | null;
  if (codec === "wavpack") {
    const p = sampleFormat ?? source;
    target = { kind: p.kind, bits: Math.min(p.bits, 32) };
  } else if (codec === "alac" || codec === "tta") {
    target = { kind: "integer", bits: Math.min(sampleFormat?.bits ?? 24, 24) };
  } else if (codec === "flac") {
    const high = flacHighResolutionArgs(args, probe, codec);
    const raw = Number(optionValue(high, /^-bits_per_raw_sample$/)) || 24;
    const strict = optionValue(high, /^-strict$/);
    const ceiling = strict === "-2" || strict === "experimental" ? 32 : 24;
    target = { kind: "integer", bits: Math.min(sampleFormat?.bits ?? 32, raw, ceiling) };
  } else target = precisionOfName(codec);
  return !!target && precisionHolds(source, target);
}
