// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import {
  analyzeAudioChannel, analyzeAudioSource, audioInfoLine, fftMagnitudes, meterRows, samplePeaks,
  OVER_MEMORY, PAUSED_FOR_LARGE, type AudioDecoder,
} from "./audioAnalysis";
import { translateText } from "../i18n/translate";

const sine = (hz: number, rate: number, length: number, amplitude = 1) =>
  Float32Array.from({ length }, (_, i) => amplitude * Math.sin((2 * Math.PI * hz * i) / rate));

const argmax = (values: ArrayLike<number>) => {
  let best = 0;
  for (let i = 1; i < values.length; i++) if (values[i]! > values[best]!) best = i;
  return best;
};

describe("fftMagnitudes", () => {
  it("puts a full-scale 1 kHz sine at 48 kHz in bin 11 near 0 dBFS", () => {
    const levels = fftMagnitudes(sine(1000, 48000, 4800), 100);
    expect(levels).toHaveLength(256);
    expect(argmax(levels)).toBe(11);
    expect(levels[11]!).toBeGreaterThan(-1.5);
    expect(levels[11]!).toBeLessThanOrEqual(0.1);
    // Far from the tone the window keeps the level low.
    expect(levels[60]!).toBeLessThan(-60);
  });

  it("scales with the amplitude, floors silence at -100 and pads missing samples with zeros", () => {
    const half = fftMagnitudes(sine(1500, 48000, 512, 0.5));
    expect(argmax(half)).toBe(16);
    expect(half[16]!).toBeCloseTo(-6.02, 0);
    expect(Math.max(...fftMagnitudes(new Float32Array(512)))).toBe(-100);
    const tail = fftMagnitudes(sine(1500, 48000, 600, 1), 500);
    expect(Math.max(...tail)).toBeLessThan(-3);
  });
});

describe("analyzeAudioChannel", () => {
  it("gives peak, rms, 128 spectra and their power average", () => {
    const a = analyzeAudioChannel(sine(1000, 48000, 48000));
    expect(a.peak).toBeCloseTo(0, 2);
    expect(a.rms).toBeCloseTo(-3.01, 1);
    expect(a.columns).toHaveLength(128);
    expect(a.columns.every((c) => c.length === 256 && argmax(c) === 11)).toBe(true);
    expect(argmax(a.average)).toBe(11);
    // A power mean of -10 and -100 dB is about -13 dB, not the level mean of -55.
    const mixed = analyzeAudioChannel(Float32Array.from({ length: 48000 }, (_, i) => (i < 24000 ? 0.3162 * Math.sin((2 * Math.PI * 1000 * i) / 48000) : 0)));
    expect(mixed.average[11]!).toBeGreaterThan(-14.5);
    expect(mixed.average[11]!).toBeLessThan(-12.5);
  });

  it("floors silence and handles input shorter than one window", () => {
    const a = analyzeAudioChannel(new Float32Array(100));
    expect([a.peak, a.rms]).toEqual([-200, -200]);
    expect(a.columns).toHaveLength(128);
  });

  it("pairs the minimum and maximum of equal slices and reports meters", () => {
    const samples = Float32Array.from({ length: 4000 }, (_, i) => (i % 4 === 0 ? 0.5 : i % 4 === 2 ? -0.25 : 0));
    const peaks = samplePeaks(samples);
    expect(peaks).toHaveLength(1000);
    expect(peaks.every(([min, max]) => min === -0.25 && max === 0.5)).toBe(true);
    const rows = meterRows([{ ...analyzeAudioChannel(sine(1000, 48000, 4800, 0.5)), peaks }, { ...analyzeAudioChannel(sine(1000, 48000, 4800)), peaks }]);
    expect(rows).toEqual([
      { label: "L", peak: "-6.0", rms: "-9.0", crest: "3.0" },
      { label: "R", peak: "0.0", rms: "-3.0", crest: "3.0" },
    ]);
    expect(meterRows([rows[0] as never, rows[0] as never, rows[0] as never].map(() => ({ ...analyzeAudioChannel(new Float32Array(1)), peaks })))[2]!.label).toBe("Ch 3");
  });
});

describe("audio analysis of a source", () => {
  const decoder = (channels: Float32Array[]): AudioDecoder & { closed: number } => {
    const d = {
      closed: 0,
      decode: async () => ({ sampleRate: 48000, numberOfChannels: channels.length, getChannelData: (c: number) => channels[c]! }),
      close: () => {
        d.closed++;
      },
    };
    return d;
  };
  const read = async () => new ArrayBuffer(8);

  it.each([
    ["a 200-second file", { duration: 200 }],
    ["a size over the 32 MiB cap", { duration: 10, size: 32 * 1024 * 1024 + 1 }],
    ["a size over a smaller in-memory limit", { duration: 10, size: 1001, limit: 1000 }],
  ])("pauses analysis for %s before reading anything", async (_, given) => {
    const reader = vi.fn(read);
    await expect(analyzeAudioSource({ src: "x", limit: 100 * 1024 * 1024, ...given }, reader, () => decoder([]))).rejects.toThrow(PAUSED_FOR_LARGE);
    expect(reader).not.toHaveBeenCalled();
  });

  it("reads under the smaller cap, analyses every channel and closes the decoder, also on failure", async () => {
    const reader = vi.fn(read);
    const d = decoder([sine(1000, 48000, 4800), new Float32Array(4800)]);
    const result = await analyzeAudioSource({ src: "x", duration: 180, limit: 1000 }, reader, () => d);
    expect(reader.mock.calls[0]!.slice(0, 2)).toEqual(["x", 1000]);
    expect(result.channels.map((c) => Math.round(c.peak))).toEqual([0, -200]);
    expect(d.closed).toBe(1);
    const failing = { ...decoder([]), decode: async () => Promise.reject(new Error("bad data")) };
    const closes = vi.spyOn(failing, "close");
    await expect(analyzeAudioSource({ src: "x", duration: 1, limit: 1000 }, read, () => failing)).rejects.toThrow("bad data");
    expect(closes).toHaveBeenCalled();
    const tooLarge = async () => Promise.reject(new Error(OVER_MEMORY));
    await expect(analyzeAudioSource({ src: "x", duration: 1, limit: 1000 }, tooLarge, () => d)).rejects.toThrow(OVER_MEMORY);
  });

  it.each([
    [1, 48000, "Waveform", "Mono · Analysis 48 kHz"],
    [2, 44100, "Spectrum", "Stereo · Analysis 44.1 kHz · 0–22.05 kHz · −100–0 dBFS"],
    [6, 48000, "Spectrogram", "6 channels · Analysis 48 kHz · 0–24 kHz · −100–0 dBFS"],
  ] as const)("info line for %s channels at %s Hz in %s", (channels, rate, view, text) => {
    expect(audioInfoLine(channels, rate, view)).toBe(text);
  });

  it("draws the info line in the window's language", () => {
    const german = (key: string, values?: Record<string, unknown>) => translateText("de", key, values);
    expect(audioInfoLine(1, 48000, "Waveform", german)).toBe("Mono · Analyse 48 kHz");
    expect(audioInfoLine(6, 44100, "Waveform", german)).toBe("6 Kanäle · Analyse 44.1 kHz");
  });
});
