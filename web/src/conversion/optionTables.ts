// The settings every category can offer, before one conversion narrows them
// (applicability.ts). Labels are English; the interface translates them.

export type OptionType = "slider" | "dropdown" | "boolean" | "text" | "color";
export type OptionValue = string | number | boolean;

export interface SliderRegion {
  start: number;
  end: number;
  label: string;
  color: string;
}

export interface OptionDefinition {
  key: string;
  type: OptionType;
  description: string;
  min?: number;
  max?: number;
  step?: number;
  default?: OptionValue;
  options?: string[];
  optionLabels?: string[];
  allowCustom?: boolean;
  readonly?: boolean;
  showIf?: { key: string; value: OptionValue };
  rangeWitnesses?: number[];
  defaultLabel?: string;
  desktopOnly?: boolean;
  warning?: string;
  regions?: SliderRegion[];
}

type Extra = Partial<Omit<OptionDefinition, "key" | "type" | "description">>;

export const slider = (
  key: string,
  min: number,
  max: number,
  description: string,
  extra: Extra = {},
): OptionDefinition => ({ key, type: "slider", min, max, step: 1, description, ...extra });

export const dropdown = (key: string, options: string, description: string, extra: Extra = {}): OptionDefinition => ({
  key,
  type: "dropdown",
  options: options.split(" "),
  default: "",
  description,
  ...extra,
});

export const boolean = (key: string, description: string, extra: Extra = {}): OptionDefinition => ({
  key,
  type: "boolean",
  default: false,
  description,
  ...extra,
});

export const text = (key: string, description: string, extra: Extra = {}): OptionDefinition => ({
  key,
  type: "text",
  default: "",
  description,
  ...extra,
});

export const RESIZE_OPTION = text("resize", "Resize to fit");

export const VIDEO_WIDTH_OPTION = dropdown(
  "vf_scale",
  "0 320 480 640 720 1080",
  "Output width (height auto-scaled) - ↓ for smaller file",
  {
    default: "0",
    optionLabels: ["Original size", "320px width", "480px width", "640px width", "720px width", "1080px width"],
  },
);

export const FRAME_RATE_OPTION = slider("r", 5, 60, "Frame rate (fps) - ↓ for smaller file size", {
  step: 0.001,
  default: 15,
});

const START_TIME = text("ss", "Start time (HH:MM:SS)", { default: "00:00:00" });
const DURATION = text("t", "Duration (HH:MM:SS) - leave empty for full length");

const VIDEO_OWN_OPTIONS: OptionDefinition[] = [
  slider("video_size_percent", 10, 100, "Video size (% of source)", { step: 0.1, default: "", desktopOnly: true }),
  slider("crf", 0, 51, "Constant Rate Factor - Quality-based encoding (lower = better quality, overrides bitrate)", {
    default: 23,
  }),
  dropdown("preset", "ultrafast fast medium slow veryslow", "Encoding speed vs. compression"),
  slider("b:v", 100, 50000, "Video bitrate (value in kbps, overrides CRF)", { step: 100, default: 5000 }),
  boolean("two_pass", "Two-pass encoding - More precise bitrate allocation (slower, works best with bitrate mode)"),
  slider("r", 10, 120, "Frame rate (fps)", { step: 0.001, default: 30 }),
  text("s", "Video resolution (e.g., 1920x1080)"),
  dropdown("aspect", "1:1 4:3 3:2 16:10 5:4 16:9 21:9 2.35:1 2.39:1", "Aspect ratio", { allowCustom: true }),
  dropdown(
    "pix_fmt",
    "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le nv12 nv21 rgb24 bgr24 rgba bgra argb abgr gray " +
      "gray16le yuva420p yuva444p",
    "Pixel format",
    { allowCustom: true },
  ),
  text("vf", "Video filters (e.g., 'scale=1280:-1')"),
  dropdown(
    "c:v",
    "libx264 libx265 libvpx libvpx-vp9 libaom-av1 dnxhd prores prores_ks prores_aw prores_videotoolbox " +
      "h264_videotoolbox hevc_videotoolbox mpeg4 mpeg2video mpeg1video mjpeg ffv1 huffyuv utvideo magicyuv " +
      "libtheora libopenjpeg libopenh264 libxvid png gif libwebp libwebp_anim copy",
    "Video codec",
    { allowCustom: true },
  ),
  boolean("an", "Remove audio from video"),
  dropdown("map", "0 0:v", "Stream mapping - '0' preserves all compatible streams, '0:v' selects video only"),
  START_TIME,
  DURATION,
];

const AUDIO_OPTIONS: OptionDefinition[] = [
  slider("b:a", 32, 512, "Audio bitrate (kbps)", { default: 128 }),
  slider("q:a", 0, 9, "VBR quality"),
  slider("compression_level", 0, 12, "Lossless compression effort"),
  dropdown("ar", "22050 44100 48000 96000", "Audio sampling rate (Hz)", { allowCustom: true }),
  slider("ac", 1, 8, "Audio channels", { default: 2 }),
  dropdown("sample_fmt", "u8 u8p s16 s16p s24 s32 s32p flt fltp dbl dblp", "Bit depth", { allowCustom: true }),
  dropdown(
    "acodec",
    "aac libmp3lame libopus libvorbis flac ac3 eac3 dca truehd alac wavpack tta libgsm libgsm_ms libspeex " +
      "libtwolame libshine mp2 wmav1 wmav2 copy",
    "Audio codec",
    { allowCustom: true },
  ),
  dropdown("map", "0:a 0:a:0", "Audio stream selection - '0:a' selects all compatible audio, '0:a:0' selects the first track"),
  text("af", "Audio filters (e.g., 'volume=0.5')"),
  START_TIME,
  DURATION,
];

/** Options narrowed by the audio capabilities of the output container. */
export const AUDIO_OPTION_KEYS = ["b:a", "q:a", "compression_level", "ar", "ac", "sample_fmt", "acodec"] as const;
/** Options narrowed by the video codecs of the output container. */
export const VIDEO_OPTION_KEYS = [
  "crf", "preset", "b:v", "video_size_percent", "two_pass", "r", "pix_fmt", "c:v",
] as const;

export const COMPRESSION_OPTION = slider("compression", 0, 100, "Compression (↑ smaller file size)", { default: 20 });

const MARKDOWN_SYNTAX_OPTION = dropdown("markdown_syntax", "html", "Markdown syntax", {
  optionLabels: ["Markdown with HTML"],
  defaultLabel: "Standard Markdown (default)",
});

export const SETTINGS_CATEGORIES = [
  "afconvert", "pdfToPng", "libreoffice", "video", "audio", "image", "image-magick", "pdfToImage", "doc", "iconutil",
  "ico",
] as const;
export type SettingsCategory = (typeof SETTINGS_CATEGORIES)[number];

export const CATEGORY_OPTIONS: Readonly<Record<SettingsCategory, readonly OptionDefinition[]>> = {
  afconvert: [],
  pdfToPng: [],
  libreoffice: [],
  // Video files carry audio: the audio settings follow the video ones.
  video: [...VIDEO_OWN_OPTIONS, ...AUDIO_OPTIONS.filter((o) => !["map", "ss", "t"].includes(o.key))],
  audio: AUDIO_OPTIONS,
  image: [
    RESIZE_OPTION,
    text("vf", "Image filters (e.g., 'crop=100:100:10:10')"),
    dropdown(
      "pix_fmt",
      "rgb24 rgba bgr24 bgra argb abgr yuv420p yuv422p yuv444p gray gray16le rgb48le rgba64le",
      "Pixel format",
      { allowCustom: true },
    ),
  ],
  "image-magick": [
    slider("colors", 2, 256, "Number of colors (2-256)", { default: 128 }),
    boolean("optimize", "Optimize output file size"),
    RESIZE_OPTION,
    dropdown("dither", "none riemersma floyd-steinberg", "Dithering method"),
    slider("delay", 1, 100, "Animation delay (1/100s)", { default: 10 }),
    slider("loop", 0, 100, "Loop count (0 = infinite)", { default: 0 }),
    dropdown("dispose", "none background previous", "Frame disposal method"),
    dropdown("background", "white black transparent none #FF0000 #00FF00 #0000FF #FFFF00 #FF00FF #00FFFF", "Background color"),
    boolean("coalesce", "Coalesce animation frames before conversion"),
    boolean("deconstruct", "Optimize animation (remove redundant pixels)"),
    text("scene", "Frame selection (e.g., '0,3,6')"),
  ],
  pdfToImage: [
    slider("density", 72, 600, "DPI resolution for PDF rendering", { default: 300 }),
    COMPRESSION_OPTION,
    dropdown("alpha", "on off remove background", "Alpha channel handling"),
    dropdown("colorspace", "RGB sRGB CMYK Gray", "Color space"),
    RESIZE_OPTION,
    text("page", "Page number to convert (1 = first page)"),
    boolean("flatten", "Flatten image (remove transparency)"),
    text("background", "Background color"),
  ],
  doc: [
    MARKDOWN_SYNTAX_OPTION,
    boolean("standalone", "Produce standalone output (e.g., for HTML)"),
    boolean("citeproc", "Run citations through citeproc"),
    text("metadata", "Add metadata fields (e.g., 'author=John Doe')"),
    text("pdf-engine", "Specify PDF engine (e.g., xelatex, pdflatex)"),
    boolean("number-sections", "Number sections in output"),
    text("highlight-style", "Highlighting style (e.g., pygments, tango)"),
    // Stored with its dash, as the tool spells it; compared without.
    dropdown("-track-changes", "accept reject all", "How to handle tracked changes from Word documents"),
  ],
  iconutil: [
    boolean("exclude_retina", "Exclude Retina (@2x) icon variants"),
    dropdown("max_size", "512 1024", "Maximum icon pixel size to generate", { default: "1024" }),
  ],
  ico: [
    dropdown("resize", "16x16 24x24 32x32 48x48 64x64 128x128 256x256 multi", "ICO size (multi creates all sizes)"),
    dropdown("background", "transparent white black #FF0000 #00FF00 #0000FF", "Background color for transparent areas"),
    slider("quality", 1, 100, "Output quality", { default: 90 }),
  ],
};

export const isSettingsCategory = (value: unknown): value is SettingsCategory =>
  typeof value === "string" && (SETTINGS_CATEGORIES as readonly string[]).includes(value);

/** An option's key as the argument array spells it (without leading dashes). */
export const optionKey = (option: Pick<OptionDefinition, "key">): string => option.key.replace(/^-+/, "");
