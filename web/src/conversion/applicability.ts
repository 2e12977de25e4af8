// Which settings apply to one conversion, and with which ranges and choices:
// the category's options narrowed to the route, the output container and the
// codec in use. Pure; options are copied, never changed in place.

import {
  config,
  isAfconvertPair,
  isAudioFormat,
  isCataloguePair,
  isComicFormat,
  isEmailFormat,
  isImageFormat,
  isLibreOfficePair,
  isMagickPair,
  isSubtitleFormat,
  isVectorPair,
  isVideoFormat,
} from "../catalogue/formats";
import type { ConversionStep } from "../catalogue/routes";
import { AUDIO_CONTAINER_CODECS, VIDEO_CONTAINER_CODECS, type AudioContainer, type BitrateRange } from "./codecs";
import { AUDIO_OPTION_KEYS, VIDEO_OPTION_KEYS, optionKey, type OptionDefinition, type SettingsCategory } from "./optionTables";

const set = (text: string): ReadonlySet<string> => new Set(text.split(" "));

export interface LevelRange {
  min: number;
  max: number;
  step: number;
  default?: number;
  description: string;
}

export interface AudioCapabilities extends Omit<AudioContainer, "defaultCodec"> {
  codec: string;
  quality: LevelRange | null;
  effort: LevelRange | null;
}

/** The value after the last of the given flags, or undefined. */
export function lastFlagValue(args: readonly string[], matches: (token: string) => boolean): string | undefined {
  let value: string | undefined;
  for (let i = 0; i < args.length - 1; i++) if (matches(args[i]!)) value = args[i + 1];
  return value;
}

const AUDIO_CODEC_FLAGS = set("-acodec -c:a -codec:a");
const VIDEO_CODEC_FLAG = /^-(?:c:v|codec:v|vcodec|c|codec)(?::\d+)?$/;

const numberAfter = (args: readonly string[], flag: string): number | undefined => {
  const text = lastFlagValue(args, (token) => token === flag);
  const value = text === undefined ? NaN : Number(text);
  return Number.isFinite(value) ? value : undefined;
};

const firstContainerWithDefault = (codec: string) =>
  Object.values(AUDIO_CONTAINER_CODECS).find((entry) => entry.defaultCodec === codec);

const ALL_SAMPLE_RATES = AUDIO_CONTAINER_CODECS.wav!.sampleRates;
const EFFORT_LABEL = "Lossless compression effort";

function vorbisBitrate(args: readonly string[], bitrate: AudioContainer["bitrate"]): AudioContainer["bitrate"] {
  const rate = numberAfter(args, "-ar");
  let result = bitrate;
  if (rate !== undefined && rate <= 24000) result = { min: 64, max: 128, step: 8, default: 128 };
  if (rate !== undefined && rate > 48000) result = null;
  const channels = numberAfter(args, "-ac") ?? 2;
  if (channels > 2 && result) {
    if (rate !== undefined && rate <= 24000) return null;
    const min = channels >= 7 ? 256 : channels === 5 ? 192 : 128;
    return { min, max: 512, step: 8, default: 128 };
  }
  return result;
}

/** The container's audio limits for the codec and settings in `args`, or null for a container without audio entry. */
export function audioCapabilities(container: string, args: readonly string[] = []): AudioCapabilities | null {
  const entry = typeof container === "string" ? AUDIO_CONTAINER_CODECS[container.toLowerCase()] : undefined;
  if (!entry) return null;
  const list = Array.isArray(args) ? args : [];
  const codec = lastFlagValue(list, (token) => AUDIO_CODEC_FLAGS.has(token)) ?? entry.defaultCodec;
  const { defaultCodec: _ignored, ...base } = entry;
  let caps: Omit<AudioCapabilities, "quality" | "effort"> = { ...base, codec };
  // A container keeps its own limits for its own default codec: m2ts takes AC-3
  // only up to 384 kbps although the first AC-3 container (rm) allows 448.
  const native = entry.defaultCodec === codec ? undefined : firstContainerWithDefault(codec);
  if (native) {
    caps = {
      ...caps,
      sampleRates: native.sampleRates,
      maxChannels: native.maxChannels,
      channels: native.channels,
      sampleFormats: native.sampleFormats,
      bitrate: native.bitrate,
    };
  }
  if (codec === "eac3") {
    const given = numberAfter(list, "-ar");
    const rate = given === 32000 || given === 44100 || given === 48000 ? given : 32000;
    const max = Math.floor((rate * 128) / 1000 / 32) * 32;
    caps = { ...caps, sampleRates: [32000, 44100, 48000], maxChannels: 6, channels: undefined, sampleFormats: undefined };
    caps.bitrate = { min: 32, max, step: 32, default: 448 };
  }
  if (container === "flv" && codec === "libmp3lame") caps = { ...caps, sampleRates: [22050, 44100] };
  if (codec === "libvorbis") {
    caps = { ...caps, sampleRates: [22050, 44100, 48000, 96000], bitrate: vorbisBitrate(list, caps.bitrate) };
  }
  if (codec.startsWith("pcm_") || codec === "alac") {
    caps = { ...caps, bitrate: null, sampleFormats: undefined, sampleRates: ALL_SAMPLE_RATES, maxChannels: 8, channels: undefined };
  }
  const maxChannels = Math.min(entry.maxChannels, caps.maxChannels);
  const channels = caps.channels?.filter((count) => count <= maxChannels);
  const quality =
    codec === "libmp3lame"
      ? { min: 0, max: 9, step: 1, description: "VBR quality (0 = highest)" }
      : codec === "libvorbis"
        ? { min: -1, max: 10, step: 1, description: "VBR quality (10 = highest)" }
        : null;
  const effort =
    codec === "flac"
      ? { min: 0, max: 12, step: 1, default: 5, description: EFFORT_LABEL }
      : codec === "wavpack"
        ? { min: 0, max: 8, step: 1, description: EFFORT_LABEL }
        : null;
  return { ...caps, maxChannels, channels, quality, effort };
}

// MP3 frames carry at most this many kbps at each family of sample rates
// (below 16 kHz, below 32 kHz, the rest); the encoder writes less than asked above it.
const MP3_RATE_LIMITS: readonly (readonly [belowHz: number, kbps: number])[] = [
  [16000, 64],
  [32000, 160],
];

/**
 * The audio bitrate (kbps) a run gives the target when the settings name
 * none: the container's default for the codec in `args`, held to what an MP3
 * frame can carry at the output's sample rate ("-ar" in `args`, else
 * `sourceRate`). Null when the target takes no bitrate range (lossless,
 * a list of fixed values, or no audio entry). The settings show this value
 * and the FFmpeg driver writes it, so both read it here.
 */
export function defaultAudioBitrate(container: string, args: readonly string[] = [], sourceRate?: number | null): number | null {
  const caps = audioCapabilities(container, args);
  const range = caps?.bitrate;
  if (!caps || !range || Array.isArray(range) || range.default === undefined) return null;
  let kbps = range.default;
  if (caps.codec === "libmp3lame") {
    const rate = numberAfter(args, "-ar") ?? (typeof sourceRate === "number" && sourceRate > 0 ? sourceRate : undefined);
    const limit = rate === undefined ? undefined : MP3_RATE_LIMITS.find(([below]) => rate < below)?.[1];
    if (limit !== undefined) kbps = Math.min(kbps, limit);
  }
  return kbps;
}

/** The video codec a container gets when the settings name none. */
export function defaultVideoCodec(container: string, inputFormat?: string | null): string | undefined {
  const key = typeof container === "string" ? container.toLowerCase() : "";
  if (key === "webm" && !(typeof inputFormat === "string" && isVideoFormat(inputFormat.toLowerCase()))) {
    return "libvpx-vp9";
  }
  return VIDEO_CONTAINER_CODECS[key]?.codecs[0];
}

const AUDIO_KEYS: ReadonlySet<string> = new Set(AUDIO_OPTION_KEYS);
const VIDEO_KEYS: ReadonlySet<string> = new Set(VIDEO_OPTION_KEYS);

const choiceDropdown = (option: OptionDefinition, values: readonly (string | number)[], extra: Partial<OptionDefinition> = {}) => {
  const { allowCustom: _custom, optionLabels: _labels, ...rest } = option;
  return { ...rest, type: "dropdown", options: values.map(String), ...extra } as OptionDefinition;
};

const withRange = (option: OptionDefinition, range: { min: number; max: number; step: number; default?: number }) => {
  const narrowed: OptionDefinition = { ...option, type: "slider", min: range.min, max: range.max, step: range.step };
  if (range.default !== undefined) narrowed.default = range.default;
  if (option.rangeWitnesses) {
    narrowed.rangeWitnesses = option.rangeWitnesses.filter((value) => value >= range.min && value <= range.max);
  }
  return narrowed;
};

/** An audio option narrowed to the output container, or null when the container cannot use it. */
export function narrowAudioOption(
  option: OptionDefinition,
  container: string,
  args: readonly string[] = [],
): OptionDefinition | null {
  const key = optionKey(option);
  if (container === "ra" && (AUDIO_KEYS.has(key) || key === "map")) return null;
  if (!AUDIO_KEYS.has(key)) return { ...option };
  const caps = audioCapabilities(container, args);
  if (!caps) return null;
  switch (key) {
    case "q:a":
      return caps.quality && withRange({ ...option, description: caps.quality.description }, caps.quality);
    case "compression_level":
      return caps.effort && withRange({ ...option, description: caps.effort.description }, caps.effort);
    case "b:a":
      if (!caps.bitrate) return null;
      if (Array.isArray(caps.bitrate)) {
        const { rangeWitnesses: _witnesses, ...rest } = stripSlider(option);
        return choiceDropdown(rest, caps.bitrate, { description: "Audio bitrate (kbps)", default: "" });
      }
      return withRange(option, caps.bitrate as BitrateRange);
    case "ar":
      return choiceDropdown(option, caps.sampleRates);
    case "ac": {
      const counts = caps.channels ?? Array.from({ length: caps.maxChannels }, (_, i) => i + 1);
      return choiceDropdown(stripSlider(option), counts, {
        description: "Audio channels",
        default: String(Math.min(2, caps.maxChannels)),
      });
    }
    case "sample_fmt":
      return caps.sampleFormats ? choiceDropdown(option, caps.sampleFormats, { description: "Audio sample format" }) : null;
    case "acodec":
      return choiceDropdown(option, caps.codecs);
    default:
      return { ...option };
  }
}

const PRESET_CODECS = set("libx264 libx264rgb libx265");
const SIZE_PERCENT_CONTAINERS = set("mp4 mov mkv");

/** The video codec named in the arguments, or the container's first. */
function videoCodecInUse(args: readonly string[], container: string): string | undefined {
  return lastFlagValue(args, (token) => VIDEO_CODEC_FLAG.test(token)) ?? VIDEO_CONTAINER_CODECS[container]?.codecs[0];
}

/** A video option narrowed to the output container, or null when it does not apply there. */
export function narrowVideoOption(
  option: OptionDefinition,
  container: string,
  args: readonly string[] = [],
): OptionDefinition | null {
  const key = optionKey(option);
  const entry = VIDEO_CONTAINER_CODECS[container];
  if (!entry) return VIDEO_KEYS.has(key) ? null : { ...option };
  switch (key) {
    case "video_size_percent":
      return SIZE_PERCENT_CONTAINERS.has(container) ? { ...option } : null;
    case "crf":
      if (!entry.crf) return null;
      return entry.crf === true ? { ...option } : withRange(option, { ...entry.crf, step: option.step ?? 1 });
    case "preset":
      return PRESET_CODECS.has(videoCodecInUse(args, container) ?? "") ? { ...option } : null;
    case "two_pass":
      return entry.twoPass ? { ...option } : null;
    case "r":
      if (!entry.frameRates) return { ...option };
      return choiceDropdown(stripSlider(option), entry.frameRates, { default: "" });
    case "aspect":
      return entry.aspectRatios ? choiceDropdown(option, entry.aspectRatios, { default: "" }) : { ...option };
    case "pix_fmt":
      return choiceDropdown(option, entry.pixelFormats);
    case "c:v":
      return choiceDropdown(option, entry.codecs);
    default:
      return { ...option };
  }
}

function stripSlider(option: OptionDefinition): OptionDefinition {
  const { min: _min, max: _max, step: _step, ...rest } = option;
  return rest as OptionDefinition;
}

export interface ApplicabilityContext {
  inputFormat?: string | null;
  outputFormat?: string | null;
  category?: SettingsCategory | null;
  conversionPath?: readonly ConversionStep[] | null;
  args?: readonly string[];
}

const PDF_TEXT_OUTPUTS = set("md markdown txt plain docx");
const EMAIL_VISUAL_OUTPUTS = set("pdf png jpeg jpg");
const EMAIL_OPTIONS = set("downloadImages width scale");
const ICO_SIZES = "16x16 24x24 32x32 48x48 64x64 128x128 256x256 multi";
const NO_COMPRESSION_OUTPUTS = set("bmp pcx psd tga tiff");
const ANIMATION_OPTIONS = set("delay loop dispose coalesce deconstruct optimize");

const HIGHLIGHT_INPUTS = set(
  "commonmark commonmark_x docbook dokuwiki epub gfm html ipynb jats jira markdown md mediawiki native opml org rst txt",
);
const HIGHLIGHT_OUTPUTS = set("docx epub epub2 epub3 html man odt pptx slideous slidy dzslides revealjs s5");
const METADATA_OUTPUTS = set(
  "docbook docbook4 docbook5 docx epub epub2 epub3 fb2 html ipynb jats jats_archiving jats_articleauthoring " +
    "jats_publishing odt opml opendocument pptx rtf slideous slidy dzslides revealjs s5 tei pdf",
);
const NUMBERING_INPUTS = set(
  "commonmark commonmark_x docbook docx dokuwiki epub fb2 gfm haddock html ipynb jats jira markdown md mediawiki " +
    "man muse native odt opml org rtf rst textile txt",
);
const NUMBERING_OUTPUTS = set(
  "docx epub epub2 epub3 html jats jats_archiving jats_articleauthoring jats_publishing ms pdf slideous slidy " +
    "dzslides revealjs s5",
);
const STANDALONE_OUTPUTS = set(
  "asciidoc asciidoctor beamer commonmark_x context gfm latex man markdown md mmd ms muse native org plain txt rst " +
    "texinfo zimwiki",
);
const OUT_DOCS: ReadonlySet<string> = new Set(config.outDocs);
const CITEPROC_EXCLUDED = set("bib biblatex csljson json markdown md opml org txt csv xlsx ods");
const TRACK_CHANGES_EXCLUDED = set("bib biblatex csljson json csv xlsx ods");

/** Pandoc writes these standalone whatever the settings say. */
const STANDALONE_BY_DEFAULT = set(
  "html slidy slideous dzslides revealjs s5 docbook docbook4 docbook5 icml jats jats_archiving " +
    "jats_articleauthoring jats_publishing opendocument opml rtf tei",
);

export const isStandaloneByDefault = (format: string): boolean =>
  typeof format === "string" && STANDALONE_BY_DEFAULT.has(format.toLowerCase());

// Sources whose last step already writes a complete document for these outputs.
const LIGHT_MARKUP = "commonmark dokuwiki haddock jira mediawiki rtf textile txt";
const WITH_IPYNB = "commonmark dokuwiki haddock ipynb jira mediawiki rtf textile txt";
const STANDALONE_SOURCES_BY_OUTPUT: Readonly<Record<string, ReadonlySet<string>>> = {
  asciidoc: set(WITH_IPYNB),
  asciidoctor: set("commonmark dokuwiki haddock ipynb mediawiki rtf textile txt"),
  commonmark_x: set(LIGHT_MARKUP),
  gfm: set(LIGHT_MARKUP),
  markdown: set(LIGHT_MARKUP),
  org: set(LIGHT_MARKUP),
  plain: set(LIGHT_MARKUP),
  txt: set(LIGHT_MARKUP),
  md: set("commonmark dokuwiki haddock jira mediawiki rtf textile"),
  mmd: set(WITH_IPYNB),
  rst: set(WITH_IPYNB),
  muse: set("commonmark dokuwiki haddock ipynb jira textile txt"),
};
const EPUB_VIA_MD_OUTPUTS = set("asciidoc asciidoctor commonmark_x gfm markdown mmd muse org plain rst");

const routeText = (route: readonly ConversionStep[]) => route.map((step) => `${step.from}>${step.to}`).join(" ");

/** Whether the standalone option means anything for this document route. */
export function standaloneAllowed(input: string, output: string, route: readonly ConversionStep[]): boolean {
  const last = route[route.length - 1];
  if (last && STANDALONE_SOURCES_BY_OUTPUT[output]?.has(last.from)) return false;
  const text = routeText(route);
  if (input === "epub" && EPUB_VIA_MD_OUTPUTS.has(output) && text === `epub>pdf pdf>md md>${output}`) return false;
  if (input === "opml" && (output === "org" || output === "rst") && text === `opml>commonmark_x commonmark_x>${output}`)
    return false;
  return true;
}

/** A step done by ImageMagick: a heic source or one of its pairs, but never pdf to png. */
export const isMagickStep = (step: ConversionStep): boolean =>
  !(step.from === "pdf" && step.to === "png") && (step.from === "heic" || isMagickPair(step.from, step.to));

function docOptionApplies(key: string, input: string, output: string, route: readonly ConversionStep[]): boolean {
  const direct = route.length === 1 && route[0]!.from === input && route[0]!.to === output;
  switch (key) {
    case "highlight-style":
      return direct && HIGHLIGHT_INPUTS.has(input) && HIGHLIGHT_OUTPUTS.has(output);
    case "metadata":
      return METADATA_OUTPUTS.has(output);
    case "number-sections":
      return direct && NUMBERING_INPUTS.has(input) && NUMBERING_OUTPUTS.has(output);
    case "standalone":
      return STANDALONE_OUTPUTS.has(output) && standaloneAllowed(input, output, route) && !isStandaloneByDefault(output);
    case "citeproc":
      return direct && (input === "markdown" || input === "md" || input === "native") && OUT_DOCS.has(output) &&
        !CITEPROC_EXCLUDED.has(output);
    case "track-changes":
      return direct && input === "docx" && OUT_DOCS.has(output) && !TRACK_CHANGES_EXCLUDED.has(output);
    default:
      return true;
  }
}

/** Rules that hide an option whatever its category (steps 1, 2 and 7 of the rules). */
function hiddenByRoute(
  option: OptionDefinition,
  key: string,
  input: string,
  output: string,
  category: SettingsCategory | null | undefined,
  route: readonly ConversionStep[],
): boolean {
  const last = route[route.length - 1]!;
  const previous = route[route.length - 2];
  if (isSubtitleFormat(last.from) || option.readonly) return true;
  if (key === "video_size_percent" && (input !== output || !SIZE_PERCENT_CONTAINERS.has(output))) return true;
  if (key === "aspect" && set("flv rm mpeg mpg").has(last.to)) return true;
  if (isLibreOfficePair(last.from, last.to)) return true;
  if (last.from === "pdf" && PDF_TEXT_OUTPUTS.has(last.to)) return true;
  if (key === "map" && isAfconvertPair(last.from, last.to)) return true;
  if (key === "vf" && isMagickStep(last)) return true;
  if (
    key === "markdown_syntax" && last.from === "html" && last.to === "md" &&
    !!previous && isImageFormat(previous.from) && previous.to === "html"
  )
    return true;
  if (key === "ss" && route.length === 1 && input === "gif" && (output === "ico" || output === "pcx") && isMagickStep(last))
    return true;
  if ((key === "ss" || key === "t") && !isAudioFormat(input) && !isVideoFormat(input)) return true;
  if (category === "pdfToPng" || (input === "eps" && output === "eps")) return true;
  // Step 7: whole conversions and single options that never take settings.
  if (category === "libreoffice" || isVectorPair(input, output)) return true;
  if (isComicFormat(input) && isImageFormat(output) && isCataloguePair(input, output)) return true;
  if (category === "image" && ((key === "resize" && output === "gif") || key === "pix_fmt")) return true;
  if (key === "compression" && NO_COMPRESSION_OUTPUTS.has(output)) return true;
  if (key === "flatten" && input === "png" && (output === "jpg" || output === "jpeg")) return true;
  if (key === "pdf-engine" && category === "doc" && output !== "pdf") return true;
  return key === "markdown_syntax" && !(category === "doc" && (output === "md" || output === "markdown"));
}

/** A copy of the option narrowed to one conversion, or null when it does not apply. */
export function applicableOption(option: OptionDefinition, context: ApplicabilityContext = {}): OptionDefinition | null {
  if (!option || typeof option.key !== "string") return null;
  const output = typeof context.outputFormat === "string" ? context.outputFormat.toLowerCase() : "";
  if (!output) return { ...option };
  const input = typeof context.inputFormat === "string" ? context.inputFormat.toLowerCase() : "";
  const args = Array.isArray(context.args) ? context.args : [];
  const category = context.category;
  const route =
    Array.isArray(context.conversionPath) && context.conversionPath.length > 0
      ? context.conversionPath
      : [{ from: input, to: output }];
  const key = optionKey(option);

  if (hiddenByRoute(option, key, input, output, category, route)) return null;
  if (isEmailFormat(input) && EMAIL_VISUAL_OUTPUTS.has(output)) {
    if (key === "downloadImages" && input === "msg") return null;
    if (key === "width" && output === "pdf") return null;
    if (!EMAIL_OPTIONS.has(key)) return null;
  }
  if (category === "iconutil" && key !== "exclude_retina" && key !== "max_size") return null;

  let result: OptionDefinition = { ...option };
  if (category === "ico") {
    if (key === "compression" || key === "quality") return null;
    if (key === "resize") {
      result = choiceDropdown(result, ICO_SIZES.split(" "), { default: "", description: "ICO size (multi creates all sizes)" });
    }
  }
  if (key === "background" && (output === "jpg" || output === "jpeg") && result.options) {
    const kept = result.options.map((value, i) => ({ value, label: result.optionLabels?.[i] }))
      .filter(({ value }) => value !== "none" && value !== "transparent");
    result.options = kept.map(({ value }) => value);
    if (result.optionLabels) result.optionLabels = kept.map(({ label }) => label ?? "");
  }
  if (category === "doc") {
    if (!docOptionApplies(key, input, output, route)) return null;
  }
  if (category === "image-magick") {
    // Animation settings need an animated source, and most need an animated output.
    if ((ANIMATION_OPTIONS.has(key) || key === "scene") && input !== "gif") return null;
    if (ANIMATION_OPTIONS.has(key) && output !== "gif" && output !== "webp") return null;
  }
  switch (category) {
    case "afconvert":
      if (output !== "m4a") return null;
      if (key === "b") {
        return { ...stripSlider(result), type: "slider", min: 64000, max: 256000, step: 8000, default: 192000,
          description: "AAC bitrate (bits per second)" };
      }
      return key === "q" || key === "s" ? result : null;
    case "audio":
      return key === "map" ? null : narrowAudioOption(result, output, args);
    case "video":
      if (!isVideoFormat(input) || input === "gif") {
        if (AUDIO_KEYS.has(key) || key === "af" || key === "an" || key === "map") return null;
      }
      return AUDIO_KEYS.has(key) ? narrowAudioOption(result, output, args) : narrowVideoOption(result, output, args);
    default:
      return result;
  }
}

/** `applicableOption` on each option, the hidden ones left out. */
export function applicableOptions(
  options: readonly OptionDefinition[],
  context: ApplicabilityContext = {},
): OptionDefinition[] {
  if (!Array.isArray(options)) return [];
  return options.map((option) => applicableOption(option, context)).filter((o): o is OptionDefinition => o !== null);
}
