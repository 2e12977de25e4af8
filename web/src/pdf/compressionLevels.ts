// The PDF compression levels: what the log calls them and what each does to
// the images. Both the page side and the worker read these tables.

export const COMPRESSION_LEVELS = [
  { name: "No Compression", description: "Original file unchanged" },
  { name: "Lossless", description: "Recompress streams, no quality loss" },
  { name: "Light", description: "Minimal compression, excellent quality" },
  { name: "Moderate", description: "Balanced compression and quality (recommended)" },
  { name: "Aggressive", description: "Strong compression, good quality" },
  { name: "Maximum", description: "Maximum compression, acceptable quality" },
  { name: "Extreme", description: "Extreme compression, screen viewing only" },
  { name: "Ultra", description: "Ultra compression, mobile viewing" },
  { name: "Insane", description: "Insane compression, thumbnail quality" },
  { name: "Nuclear", description: "Nuclear compression, barely readable" },
] as const;

export const DEFAULT_COMPRESSION_LEVEL = 3;

/** The name of the error a compression throws when its result is no smaller (the dispatcher reads it without importing the compressor). */
export const NOT_SMALLER_NAME = "CompressionNotSmallerError";

export interface LevelSettings {
  /** Target page resolution; null means no image work at all. */
  dpi: number | null;
  /** MozJPEG quality 1..100, with dpi. */
  quality: number | null;
  downsampleFlate: boolean;
  /** Also try Deflate over the new JPEG and keep the smaller. */
  dualCompression: boolean;
}

const row = (dpi: number | null, quality: number | null, downsampleFlate: boolean, dualCompression: boolean): LevelSettings => ({
  dpi,
  quality,
  downsampleFlate,
  dualCompression,
});

/** Indexed by level 1..9; index 0 is unused (level 0 never reaches the worker). */
export const LEVEL_SETTINGS: readonly (LevelSettings | null)[] = [
  null,
  row(null, null, false, false),
  row(200, 85, true, false),
  row(150, 60, true, false),
  row(100, 40, true, true),
  row(75, 30, true, true),
  row(50, 20, true, true),
  row(35, 15, true, true),
  row(25, 10, true, true),
  row(20, 8, true, true),
];

/** A whole number 0..9 as it is; anything else (12, "x", 2.5, NaN) is the default. */
export function normaliseCompressionLevel(value: unknown): number {
  const level = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof level === "number" && Number.isInteger(level) && level >= 0 && level <= 9 ? level : DEFAULT_COMPRESSION_LEVEL;
}
