// Conversions that need more than their category's settings: the starting
// arguments, extra options, the inline option of the compact view and a
// notice for each. The first matching scenario gives a pair's defaults.

import {
  isAfconvertPair,
  isAudioFormat,
  isCataloguePair,
  isImageFormat,
  isMagickPair,
  isVideoFormat,
  RAW_CAMERA_FORMATS,
} from "../catalogue/formats";
import { findConversionPath } from "../catalogue/routes";
import {
  COMPRESSION_OPTION,
  FRAME_RATE_OPTION,
  RESIZE_OPTION,
  VIDEO_WIDTH_OPTION,
  boolean,
  dropdown,
  slider,
  type OptionDefinition,
  type OptionValue,
} from "./optionTables";

export type ScenarioSettings = Record<string, OptionValue>;

export interface ConversionScenario {
  key: string;
  matches: (from: string, to: string) => boolean;
  args: string[];
  settings: ScenarioSettings;
  uiElements: OptionDefinition[];
  messageElement?: OptionDefinition | OptionDefinition[] | string;
  message?: string;
  ignoreDefaults?: boolean;
}

// Tracing settings for the native raster-to-vector converter, in the order they travel.
export const TRACING_KEYS = [
  "tracekit_preset", "tracekit_color_mode", "tracekit_hierarchical", "tracekit_mode", "tracekit_filter_speckle",
  "tracekit_color_precision", "tracekit_layer_difference", "tracekit_corner_threshold", "tracekit_length_threshold",
  "tracekit_max_iterations", "tracekit_splice_threshold", "tracekit_path_precision",
] as const;

const TRACING_PRESET_ROWS = {
  // color mode, filter speckle, color precision, layer difference, corner threshold
  balanced: ["color", 4, 6, 16, 60],
  clean_logo: ["color", 8, 8, 16, 75],
  poster: ["color", 4, 8, 16, 60],
  photo: ["color", 10, 8, 48, 180],
  bw: ["binary", 4, 6, 16, 60],
} as const;
export type TracingPreset = keyof typeof TRACING_PRESET_ROWS;

/** The settings of a tracing preset; an unknown preset gives balanced. */
export function tracingPresetSettings(preset: string = "balanced"): ScenarioSettings {
  const name = (Object.hasOwn(TRACING_PRESET_ROWS, preset) ? preset : "balanced") as TracingPreset;
  const [colorMode, speckle, precision, layers, corners] = TRACING_PRESET_ROWS[name];
  return {
    tracekit_preset: name,
    tracekit_color_mode: colorMode,
    tracekit_hierarchical: "stacked",
    tracekit_mode: "spline",
    tracekit_filter_speckle: speckle,
    tracekit_color_precision: precision,
    tracekit_layer_difference: layers,
    tracekit_corner_threshold: corners,
    tracekit_length_threshold: 4,
    tracekit_max_iterations: 10,
    tracekit_splice_threshold: 45,
    tracekit_path_precision: 2,
  };
}

/** The tracing settings as "-key" "value" pairs; empty and missing values are skipped. */
export function tracingArgs(settings: Readonly<Record<string, unknown>> | null | undefined): string[] {
  const out: string[] = [];
  if (!settings || typeof settings !== "object") return out;
  for (const key of TRACING_KEYS) {
    const value = settings[key];
    if (value === undefined || value === null || value === "") continue;
    out.push(`-${key}`, String(value));
  }
  return out;
}

const PRESET_OPTION = dropdown("tracekit_preset", "balanced clean_logo poster photo bw", "Vector trace preset", {
  default: "balanced",
  optionLabels: ["Balanced", "Clean logo", "Poster", "Smooth photo", "Black & white"],
});
const SPECKLE_OPTION = slider("tracekit_filter_speckle", 0, 16, "Speckle cleanup (↑ removes tiny artifacts)", { default: 4 });
const LENGTH_OPTION = slider("tracekit_length_threshold", 3.5, 10, "Segment length (↑ smoother paths)", {
  step: 0.1,
  default: 4,
});

const TRACING_OPTIONS: OptionDefinition[] = [
  PRESET_OPTION,
  SPECKLE_OPTION,
  slider("tracekit_corner_threshold", 0, 180, "Corner smoothing (↑ fewer sharp corners)", { default: 60 }),
  LENGTH_OPTION,
  slider("tracekit_color_precision", 1, 8, "Color precision (↑ more color detail)", { default: 6 }),
  slider("tracekit_layer_difference", 1, 80, "Layer difference (↑ fewer flatter color layers)", { default: 16 }),
  dropdown("tracekit_mode", "spline polygon pixel", "Path fitting mode", {
    default: "spline",
    optionLabels: ["Spline", "Polygon", "Pixel"],
  }),
  dropdown("tracekit_hierarchical", "stacked cutout", "Layer hierarchy", {
    default: "stacked",
    optionLabels: ["Stacked", "Cutout"],
  }),
  dropdown("tracekit_color_mode", "color binary", "Color mode", {
    default: "color",
    optionLabels: ["Color", "Black & white"],
  }),
  slider("tracekit_splice_threshold", 0, 180, "Spline splice threshold", { default: 45 }),
  slider("tracekit_max_iterations", 1, 20, "Smoothing iterations", { default: 10 }),
  slider("tracekit_path_precision", 0, 6, "SVG path decimal precision", { default: 2 }),
];

const relabel = (option: OptionDefinition, description: string): OptionDefinition => ({ ...option, description });

const FRAME_OPTIONS: OptionDefinition[] = [
  slider("ss", 0, 300, "Frame time to extract (seconds from start of video)", { step: 0.1, default: 0 }),
  slider("frames:v", 1, 1, "Number of frames to extract (fixed at 1 for single image output)", {
    default: 1,
    readonly: true,
  }),
];

const RAW_ADJUSTMENTS: OptionDefinition[] = [
  boolean("normalize", "Normalize brightness (auto-adjust tonal range)"),
  boolean("auto-level", "Auto-level (replace camera auto-bright with exact min/max leveling)"),
  boolean("auto-gamma", "Auto-gamma (adjust mid-tones)"),
  boolean("contrast-stretch", "Contrast stretch (clip histogram extremes, removes outliers)"),
  boolean("despeckle", "Despeckle (reduce noise by smoothing edges)"),
];
const RAW_COMPRESSION = { ...COMPRESSION_OPTION, default: 5 };

const VIDEO_TARGETS_WITH_CRF = new Set(["mp4", "mkv", "webm", "mov"]);
const VECTOR = new Set(["svg", "svgz"]);
const isFrameTarget = (to: string) => isImageFormat(to) && to !== "gif" && to !== "webp";

function routeOf(from: string, to: string) {
  return findConversionPath(from, to, undefined, 3);
}
const routeHasGifStep = (from: string, to: string) => {
  const route = routeOf(from, to);
  return !!route && route.length > 1 && route.some((step) => step.to === "gif");
};
const isRawMagick = (from: string, to: string) =>
  RAW_CAMERA_FORMATS.has(from) && (to === "ico" || (isCataloguePair(from, to) && isMagickPair(from, to)));

const NO_ARGS = (): Pick<ConversionScenario, "args" | "settings" | "uiElements"> => ({
  args: [],
  settings: {},
  uiElements: [],
});

export const CONVERSION_SCENARIOS: readonly ConversionScenario[] = [
  {
    key: "gif_to_image",
    matches: (from, to) => from === "gif" && isFrameTarget(to),
    args: ["-frames:v", "1", "-update", "1"],
    settings: { "frames:v": 1 },
    uiElements: [],
    message: "Extracting the first GIF frame",
  },
  {
    key: "multi_step_conversion",
    matches: (from, to) => {
      if (!from || !to || isCataloguePair(from, to)) return false;
      const route = routeOf(from, to);
      if (!route || route.length < 2) return false;
      return !(isVideoFormat(from) && isImageFormat(to) && route.some((step) => step.to === "gif"));
    },
    ...NO_ARGS(),
    message: "Multi-step conversion will be used",
  },
  {
    key: "video_to_image_direct",
    matches: (from, to) => isVideoFormat(from) && isFrameTarget(to) && isCataloguePair(from, to),
    args: ["-ss", "0", "-frames:v", "1"],
    settings: { "frames:v": 1, ss: "0" },
    uiElements: FRAME_OPTIONS,
    message: "Extracting frame from video",
  },
  {
    key: "video_to_image_via_gif",
    matches: (from, to) =>
      isVideoFormat(from) && isFrameTarget(to) && !isCataloguePair(from, to) && routeHasGifStep(from, to),
    args: ["-frames:v", "1", "-update", "1"],
    settings: { "frames:v": 1, ss: "0" },
    uiElements: FRAME_OPTIONS,
    message: "Multi-step conversion extracting first frame",
  },
  {
    key: "png_to_jpg_with_transparency",
    matches: (from, to) => from === "png" && (to === "jpg" || to === "jpeg"),
    args: ["-background", "white", "-flatten"],
    settings: { background: "white", flatten: true, compression: 20 },
    uiElements: [
      RESIZE_OPTION,
      dropdown(
        "background",
        "white black #FF0000 #00FF00 #0000FF #FFFF00 #FF00FF #00FFFF custom",
        "Background color for transparent areas",
        { default: "white" },
      ),
      {
        key: "background_custom",
        type: "color",
        default: "#FFFFFF",
        description: "Custom background color",
        showIf: { key: "background", value: "custom" },
      },
      boolean("flatten", "Flatten transparency with background color", { default: true }),
      COMPRESSION_OPTION,
    ],
    message: "JPEG doesn't support transparency - setting background color",
    ignoreDefaults: true,
  },
  (() => {
    const downloadImages = boolean("downloadImages", "Download external images", {
      warning: "⚠️ Only enable if you trust the email source",
    });
    return {
      key: "email_to_visual",
      matches: (from: string, to: string) =>
        (from === "eml" || from === "msg") && ["pdf", "png", "jpeg", "jpg"].includes(to),
      args: [],
      settings: { downloadImages: false, width: 800, scale: 2 },
      uiElements: [
        downloadImages,
        slider("width", 400, 1600, "Email render width (pixels)", { default: 800 }),
        slider("scale", 1, 4, "Image scale/quality (higher = better quality, larger file)", { default: 2 }),
      ],
      messageElement: downloadImages,
      ignoreDefaults: true,
    };
  })(),
  {
    key: "video_crf_quick",
    matches: (from, to) => isVideoFormat(from) && VIDEO_TARGETS_WITH_CRF.has(to),
    args: [],
    settings: { crf: 23 },
    uiElements: [],
    messageElement: slider("crf", 0, 51, "Quality (CRF - ↑ smaller file size)", { default: 23 }),
  },
  {
    key: "video_bitrate_quick",
    matches: (from, to) => isVideoFormat(from) && isVideoFormat(to) && !VIDEO_TARGETS_WITH_CRF.has(to) && to !== "gif",
    args: [],
    settings: { "b:v": 5000 },
    uiElements: [],
    messageElement: slider("b:v", 500, 20000, "Video bitrate (kbps - ↓ smaller file size)", { step: 100, default: 5000 }),
  },
  {
    key: "universal_image_compression",
    matches: (from, to) =>
      isImageFormat(to) && to !== "gif" && !isRawMagick(from, to) && !VECTOR.has(from) && !VECTOR.has(to) &&
      !(from === "png" && (to === "jpg" || to === "jpeg")),
    args: [],
    settings: { compression: 20 },
    uiElements: [],
    messageElement: COMPRESSION_OPTION,
  },
  {
    key: "gif_to_gif_size",
    matches: (from, to) => from === "gif" && to === "gif",
    args: [],
    settings: { vf_scale: "0" },
    uiElements: [
      slider("ss", 0, 3600, "Start time (seconds)", { step: 0.01, default: 0 }),
      slider("t", 0, 3600, "Duration (seconds) - 0 = use entire animation", { step: 0.01, default: 0 }),
      FRAME_RATE_OPTION,
      VIDEO_WIDTH_OPTION,
    ],
    messageElement: [FRAME_RATE_OPTION, VIDEO_WIDTH_OPTION],
    ignoreDefaults: true,
  },
  {
    key: "raster_to_vector_tracekit",
    matches: (from, to) => !VECTOR.has(from) && VECTOR.has(to),
    args: tracingArgs(tracingPresetSettings("balanced")),
    settings: tracingPresetSettings("balanced"),
    uiElements: TRACING_OPTIONS,
    messageElement: [
      relabel(PRESET_OPTION, "Preset"),
      relabel(SPECKLE_OPTION, "Speckle cleanup"),
      relabel(LENGTH_OPTION, "Smoothing"),
    ],
    ignoreDefaults: true,
  },
  {
    key: "raw_camera_format_conversion",
    matches: isRawMagick,
    args: [],
    settings: {
      compression: 5,
      resize: "",
      normalize: false,
      "auto-level": false,
      "auto-gamma": false,
      "contrast-stretch": false,
      despeckle: false,
    },
    uiElements: [RAW_COMPRESSION, RESIZE_OPTION, ...RAW_ADJUSTMENTS],
    messageElement: [
      RAW_COMPRESSION,
      ...RAW_ADJUSTMENTS.map((option) =>
        option.key === "contrast-stretch"
          ? relabel(option, "Contrast stretch (clip histogram extremes)")
          : option.key === "despeckle"
            ? relabel(option, "Despeckle (reduce noise)")
            : option,
      ),
    ],
    ignoreDefaults: true,
  },
  (() => {
    const bitrate = slider("b", 64, 320, "Audio bitrate (kbps) - for compressed formats like AAC, MP3, M4A", {
      step: 8,
      default: 256,
    });
    return {
      key: "sd2_afconvert_quality",
      matches: isAfconvertPair,
      args: [],
      settings: {},
      uiElements: [
        bitrate,
        slider("q", 0, 127, "Audio quality (0-127, higher = better quality)", { default: 127 }),
        dropdown("s", "0 1 2 3", "Bitrate strategy - 0: CBR, 1: ABR, 2: VBR constrained, 3: VBR", { default: "0" }),
      ],
      messageElement: relabel(bitrate, "Audio bitrate (kbps) - applies to compressed formats like AAC, MP3, M4A"),
      ignoreDefaults: true,
    };
  })(),
  {
    key: "audio_bitrate_quick",
    matches: (from, to) => (isAudioFormat(from) || isVideoFormat(from)) && isAudioFormat(to) && !isAfconvertPair(from, to),
    args: [],
    settings: { "b:a": 192 },
    uiElements: [],
    messageElement: slider("b:a", 32, 512, "Audio bitrate (kbps - ↓ smaller file size)", { step: 8, default: 192 }),
  },
  {
    key: "video_to_gif",
    matches: (from, to) => isVideoFormat(from) && from !== "gif" && to === "gif",
    args: ["-r", "15"],
    settings: { r: 15, ss: "0", t: "", vf_scale: "0" },
    uiElements: [
      slider("ss", 0, 3600, "Start time (seconds) - trim from beginning", { step: 0.1, default: 0 }),
      slider("t", 0, 60, "Duration (seconds) - 0 = use entire video from start time", { step: 0.1, default: 0 }),
      FRAME_RATE_OPTION,
      VIDEO_WIDTH_OPTION,
    ],
    messageElement: [
      FRAME_RATE_OPTION,
      VIDEO_WIDTH_OPTION,
      slider("ss", 0, 3600, "Start time (seconds)", { step: 0.1, default: 0 }),
      slider("t", 0, 60, "Duration (seconds) - 0 = entire video", { step: 0.1, default: 0 }),
    ],
    message: "Video to GIF conversion",
    ignoreDefaults: true,
  },
  {
    key: "webp_lossless",
    matches: (_from, to) => to === "webp",
    args: [],
    settings: {},
    uiElements: [boolean("lossless", "Lossless encoding")],
  },
  {
    key: "pdf_compression",
    matches: (from, to) => from === "pdf" && to === "pdf",
    args: [],
    settings: { compressionLevel: 3 },
    uiElements: [],
    messageElement: slider("compressionLevel", 0, 9, "Compression (↑ smaller file size)", {
      default: 3,
      regions: [
        { start: 0, end: 0, label: "None", color: "#6b7280" },
        { start: 1, end: 1, label: "Lossless", color: "#10b981" },
        { start: 2, end: 9, label: "Lossy", color: "#f59e0b" },
      ],
    }),
    ignoreDefaults: true,
  },
];

const lower = (value: unknown): string => (typeof value === "string" ? value.toLowerCase() : "");

/** The scenarios whose matcher accepts the pair, in table order; none when a format is missing. */
export function matchingScenarios(from: unknown, to: unknown): ConversionScenario[] {
  const source = lower(from);
  const target = lower(to);
  if (!source || !target) return [];
  return CONVERSION_SCENARIOS.filter((scenario) => scenario.matches(source, target));
}

/** The starting arguments and settings of the first matching scenario; empty otherwise. Copies. */
export function scenarioDefaults(from: unknown, to: unknown): { args: string[]; settings: ScenarioSettings } {
  const [first] = matchingScenarios(from, to);
  return first ? { args: [...first.args], settings: { ...first.settings } } : { args: [], settings: {} };
}
