// Levels and spectra of decoded audio for the waveform, spectrogram,
// spectrum and meter views, and their drawing on a 2D canvas.
import { fillPlaceholders, type TranslationValues } from "../i18n/translate";

export interface ChannelAnalysis {
  peak: number;
  rms: number;
  /** 128 spectra of 256 levels, dBFS. */
  columns: Float32Array[];
  /** 256 levels, dBFS. */
  average: Float32Array;
  /** 1000 [min, max] pairs. */
  peaks: [number, number][];
}

export type AudioView = "Waveform" | "Spectrogram" | "Spectrum" | "Meters";
export const AUDIO_VIEWS: readonly AudioView[] = ["Waveform", "Spectrogram", "Spectrum", "Meters"];

const COLUMNS = 128;
const WINDOW = 512;
const BINS = WINDOW / 2;
const PAIRS = 1000;
export const AUDIO_CANVAS = { width: 1000, height: 300 } as const;

function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j]!, re[i]!];
      [im[i], im[j]] = [im[j]!, im[i]!];
    }
  }
  for (let length = 2; length <= n; length <<= 1) {
    const angle = (-2 * Math.PI) / length;
    const wr = Math.cos(angle);
    const wi = Math.sin(angle);
    for (let i = 0; i < n; i += length) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < length / 2; k++) {
        const a = i + k;
        const b = a + length / 2;
        const tr = re[b]! * cr - im[b]! * ci;
        const ti = re[b]! * ci + im[b]! * cr;
        re[b] = re[a]! - tr;
        im[b] = im[a]! - ti;
        re[a] = re[a]! + tr;
        im[a] = im[a]! + ti;
        [cr, ci] = [cr * wr - ci * wi, cr * wi + ci * wr];
      }
    }
  }
}

/** Hann-windowed levels of the first size / 2 bins, dBFS, floored at -100. */
export function fftMagnitudes(samples: ArrayLike<number>, offset = 0, size = WINDOW): Float32Array {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let i = 0; i < size; i++) {
    const sample = samples[offset + i] ?? 0;
    re[i] = sample * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1)));
  }
  fft(re, im);
  const out = new Float32Array(size / 2);
  for (let i = 0; i < size / 2; i++) {
    const magnitude = Math.hypot(re[i]!, im[i]!);
    out[i] = Math.max(-100, 20 * Math.log10(Math.max(1e-10, (magnitude * 4) / size)));
  }
  return out;
}

export function analyzeAudioChannel(samples: ArrayLike<number>): Omit<ChannelAnalysis, "peaks"> {
  let largest = 0;
  let squares = 0;
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i]!;
    largest = Math.max(largest, Math.abs(s));
    squares += s * s;
  }
  const rms = samples.length > 0 ? Math.sqrt(squares / samples.length) : 0;
  const columns = Array.from({ length: COLUMNS }, (_, k) =>
    fftMagnitudes(samples, Math.floor((k * Math.max(0, samples.length - WINDOW)) / (COLUMNS - 1))),
  );
  const average = new Float32Array(BINS);
  for (let bin = 0; bin < BINS; bin++) {
    let power = 0;
    for (const column of columns) power += 10 ** (column[bin]! / 10);
    average[bin] = 10 * Math.log10(power / COLUMNS);
  }
  return {
    peak: 20 * Math.log10(Math.max(1e-10, largest)),
    rms: 20 * Math.log10(Math.max(1e-10, rms)),
    columns,
    average,
  };
}

/** [min, max] over `count` equal slices. */
export function samplePeaks(samples: ArrayLike<number>, count = PAIRS): [number, number][] {
  const out: [number, number][] = [];
  for (let k = 0; k < count; k++) {
    const from = Math.floor((k * samples.length) / count);
    const to = Math.max(from + 1, Math.floor(((k + 1) * samples.length) / count));
    let min = 0;
    let max = 0;
    for (let i = from; i < to && i < samples.length; i++) {
      min = Math.min(min, samples[i]!);
      max = Math.max(max, samples[i]!);
    }
    out.push([min, max]);
  }
  return out;
}

const logBin = (share: number) => Math.min(BINS - 1, Math.floor(2 ** (share * 8) - 1));

type Drawing = Pick<CanvasRenderingContext2D, "clearRect" | "beginPath" | "moveTo" | "lineTo" | "stroke" | "fillRect"> & {
  strokeStyle: unknown;
  fillStyle: unknown;
  lineWidth: number;
};

/** Draws one view of the channels on the 1000 x 300 canvas; "Meters" draws nothing. */
export function drawAudioView(
  context: Drawing,
  channels: readonly ChannelAnalysis[],
  view: AudioView,
  { time = 0, duration = 0, colour = "currentColor" }: { time?: number; duration?: number; colour?: string } = {},
): void {
  const { width, height } = AUDIO_CANVAS;
  context.clearRect(0, 0, width, height);
  if (view === "Meters" || channels.length === 0) return;
  const band = height / channels.length;
  context.strokeStyle = colour;
  context.fillStyle = colour;
  context.lineWidth = 2;
  channels.forEach((channel, c) => {
    const top = c * band;
    if (view === "Waveform") {
      const middle = top + band / 2;
      context.beginPath();
      channel.peaks.forEach(([min, max], x) => {
        context.moveTo(x, middle + min * band * 0.45);
        context.lineTo(x, middle + max * band * 0.45);
      });
      context.stroke();
    } else if (view === "Spectrogram") {
      const cellWidth = width / COLUMNS;
      const cellHeight = band / COLUMNS;
      channel.columns.forEach((column, x) => {
        for (let r = 0; r < COLUMNS; r++) {
          const level = Math.min(1, Math.max(0, (column[logBin(r / 127)]! + 90) / 90));
          context.fillStyle = `hsl(${270 - level * 220}, 85%, ${8 + level * 60}%)`;
          context.fillRect(x * cellWidth, top + band - (r + 1) * cellHeight, cellWidth, cellHeight);
        }
      });
    } else {
      const bottom = top + band;
      context.beginPath();
      for (let x = 0; x < width; x++) {
        const level = Math.max(0, (channel.average[logBin(x / 999)]! + 100) / 100);
        const y = bottom - level * band * 0.9;
        if (x === 0) context.moveTo(x, y);
        else context.lineTo(x, y);
      }
      context.stroke();
    }
  });
  if (view === "Waveform" && duration > 0) {
    const x = (Math.min(Math.max(time, 0), duration) / duration) * width;
    context.beginPath();
    context.moveTo(x, 0);
    context.lineTo(x, height);
    context.stroke();
  }
}

export const channelLabel = (index: number, count: number): string =>
  count === 2 ? (index === 0 ? "L" : "R") : `Ch ${index + 1}`;

export interface MeterRow {
  label: string;
  peak: string;
  rms: string;
  crest: string;
}

export const meterRows = (channels: readonly ChannelAnalysis[]): MeterRow[] =>
  channels.map((c, i) => ({
    label: channelLabel(i, channels.length),
    peak: c.peak.toFixed(1),
    rms: c.rms.toFixed(1),
    crest: (c.peak - c.rms).toFixed(1),
  }));

const kHz = (hz: number) => String(Number((hz / 1000).toFixed(3)));

/** The information line under the view. */
type Translate = (key: string, values?: TranslationValues) => string;
const untranslated: Translate = (key, values) => fillPlaceholders(key, values);

export function audioInfoLine(channels: number, sampleRate: number, view: AudioView, t: Translate = untranslated): string {
  const layout = channels === 1 ? t("Mono") : channels === 2 ? t("Stereo") : t("{count} channels", { count: channels });
  const base = `${layout} · ${t("Analysis {rate} kHz", { rate: kHz(sampleRate) })}`;
  return view === "Spectrum" || view === "Spectrogram" ? `${base} · 0–${kHz(sampleRate / 2)} kHz · −100–0 dBFS` : base;
}

// ---- loading ----

export const AUDIO_ANALYSIS_CAP = 32 * 1024 * 1024;
export const AUDIO_ANALYSIS_MAX_SECONDS = 180;
export const PAUSED_FOR_LARGE = "Audio analysis is paused for this large file. Playback is still available.";
export const OVER_MEMORY = "Audio analysis exceeds the memory limit.";

export interface AudioAnalysis {
  sampleRate: number;
  channels: ChannelAnalysis[];
}

export interface DecodedAudio {
  sampleRate: number;
  numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export interface AudioDecoder {
  decode(data: ArrayBuffer): Promise<DecodedAudio>;
  close(): Promise<void> | void;
}

/** The web engine's decoder; closed after one use. */
export function engineAudioDecoder(): AudioDecoder {
  const Context = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Context) throw new Error("Audio analysis is not available here.");
  const context = new Context();
  return { decode: (data) => context.decodeAudioData(data), close: () => context.close() };
}

const yieldToLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Refuses what is too large before reading, reads the data under the cap,
 * decodes it and analyses each channel, yielding between channels.
 */
export async function analyzeAudioSource(
  { src, size, duration, limit, signal }: { src: string; size?: number | null; duration: number; limit: number; signal?: AbortSignal },
  read: (src: string, cap: number, signal?: AbortSignal) => Promise<ArrayBuffer>,
  makeDecoder: () => AudioDecoder = engineAudioDecoder,
): Promise<AudioAnalysis> {
  const cap = Math.min(limit, AUDIO_ANALYSIS_CAP);
  if ((typeof size === "number" && size > cap) || duration > AUDIO_ANALYSIS_MAX_SECONDS) throw new Error(PAUSED_FOR_LARGE);
  const data = await read(src, cap, signal);
  const decoder = makeDecoder();
  try {
    const audio = await decoder.decode(data);
    const channels: ChannelAnalysis[] = [];
    for (let c = 0; c < audio.numberOfChannels; c++) {
      if (c > 0) await yieldToLoop();
      signal?.throwIfAborted?.();
      const samples = audio.getChannelData(c);
      channels.push({ ...analyzeAudioChannel(samples), peaks: samplePeaks(samples) });
    }
    return { sampleRate: audio.sampleRate, channels };
  } finally {
    await Promise.resolve(decoder.close()).catch(() => {});
  }
}
