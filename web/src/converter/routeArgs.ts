// Which step of a multi-step route gets which of the user's arguments.
import type { ConversionPath, ConversionStep } from "../catalogue/routes";
import { isImageFormat, isMagickPair, isSubtitleFormat, isVideoFormat, RAW_CAMERA_FORMATS } from "../catalogue/formats";
import { isMediaStep } from "../conversion/edits";
import { PRESERVE_ANIMATION_MARKER } from "../conversion/markers";

const TIMING = new Set(["mrv-trim-edit", "ss", "t", "to", "sseof", "itsoffset", "seek_timestamp", "accurate_seek"]);
const FILTERS = new Set(["vf", "filter_complex", "lavfi", "s", "size", "aspect", "af"]);
const RAW_ADJUSTMENTS = new Set(["normalize", "auto-level", "auto-gamma", "contrast-stretch", "despeckle"]);
const LOOSE_VALUE = new Set(["fflags", "gifflags", "itsoffset", "map", "map_chapters", "map_metadata", "sseof", "stream_loop"]);
const KNOWN = new Set(
  [
    ...TIMING,
    ...FILTERS,
    ..."frames:v update c:v codec:v vcodec crf b:v bitrate:v preset two_pass pass pix_fmt profile:v movflags r framerate an c:a codec:a acodec b:a bitrate:a ar sample_rate ac channels sample_fmt c:s scodec q:v compression_level method loop gifflags metadata map_metadata map map_chapters disposition fflags row-mt threads f format y n i o fs timestamp loglevel v stats vsync fps_mode bitexact re stream_loop quality compress density resize geometry scale crop thumbnail sample adaptive-resize colors colorspace normalize auto-level auto-gamma contrast-stretch despeckle enhance equalize contrast brightness-contrast modulate alpha blur sharpen unsharp noise median gaussian-blur adaptive-blur background background_custom flatten extent gravity optimize dither delay dispose coalesce deconstruct layers define scene adjoin comment label strip channel separate combine border bordercolor frame rotate flip flop transpose transverse auto-orient depth type interlace units page from read to write output standalone self-contained embed-resources toc table-of-contents toc-depth number-sections number-offset top-level-division section-divs pdf-engine pdf-engine-opt split-level extract-media wrap columns preserve-tabs tab-stop strip-comments file-scope sandbox template variable variable-json metadata-file defaults filter lua-filter shift-heading-level-by base-header-level citeproc bibliography csl citation-abbreviations natbib biblatex include-in-header include-before-body include-after-body highlight-style syntax-definition syntax-highlighting no-highlight track-changes reference-doc compressionLevel infilter downloadImages width height".split(
      " ",
    ),
  ].map(String),
);

const nameOf = (token: string): string | null =>
  token.startsWith("-") && !/^-\d/.test(token) ? token.replace(/^-+/, "").split("=")[0]! : null;

interface Group {
  name: string | null;
  tokens: string[];
}

function groupsOf(args: readonly string[]): Group[] {
  const groups: Group[] = [];
  for (let i = 0; i < args.length; i++) {
    const token = args[i]!;
    const name = nameOf(token);
    if (name === null) {
      groups.push({ name: null, tokens: [token] });
      continue;
    }
    const next = args[i + 1];
    const takes =
      !token.includes("=") &&
      next !== undefined &&
      (!next.startsWith("-") || /^-\d/.test(next) || (LOOSE_VALUE.has(name) && !KNOWN.has(nameOf(next) ?? "")));
    groups.push({ name, tokens: takes ? [token, args[++i]!] : [token] });
  }
  return groups;
}

const isMagick = (step: ConversionStep) => isMagickPair(step.from, step.to);
const isIdentityMedia = (step: ConversionStep) => step.from === step.to && isMediaStep(step);

/** One argument list per step of the route. */
/** A route from a video to a still picture (not gif or webp) that passes through gif. */
export function isVideoToImageViaGif(route: ConversionPath): boolean {
  const last = route[route.length - 1];
  return (
    route.length >= 2 &&
    isVideoFormat(route[0]!.from) &&
    !!last &&
    isImageFormat(last.to) &&
    last.to !== "gif" &&
    last.to !== "webp" &&
    route.some((s) => s.to === "gif")
  );
}

export function routeStepArgs(args: readonly string[], route: ConversionPath): string[][] {
  const list = [...args];
  const n = route.length;
  if (n === 0) return [];
  const first = route[0]!;
  if (
    ["ra", "rm", "paf"].includes(first.from) &&
    list.some((t) => /^-(b:a|bitrate:a)(:\d+)?$/.test(t)) &&
    !list.some((t) => t === "-ar" || t === "-sample_rate") &&
    !list.some((t) => t === "-an" || t === "-filter_complex" || t === "-lavfi") &&
    list[list.findIndex((t) => /^-(c:a|acodec|codec:a)$/.test(t)) + 1] !== "copy"
  ) {
    list.push("-ar", "48000");
  }
  const last = n - 1;
  const media = route.findIndex(isMediaStep);
  const a = media >= 0 ? media : last;
  const leadingIdentity = n > 1 && isIdentityMedia(first);
  const lastStep = route[last]!;
  const lastIsMedia = isMediaStep(lastStep);
  const raw = route.findIndex((s) => RAW_CAMERA_FORMATS.has(s.from) && isMagick(s));
  const viaGif = isVideoToImageViaGif(route);
  const g = route.findIndex((s) => s.from === "gif" && s.to !== "gif" && isImageFormat(s.to));

  const steps: string[][] = route.map(() => []);
  let framesRouted = false;
  for (const group of groupsOf(list)) {
    const name = group.name;
    let target = last;
    if (name === "subtitle-timestamps") {
      if (!isSubtitleFormat(first.from)) continue;
      target = 0;
    } else if (name && TIMING.has(name)) target = a;
    else if (name && FILTERS.has(name)) {
      target = leadingIdentity ? 0 : lastIsMedia || (name === "vf" && isMagick(lastStep)) ? last : a;
    } else if (name && RAW_ADJUSTMENTS.has(name) && raw >= 0) target = raw;
    else if (viaGif && name === "frames:v") {
      target = a;
      framesRouted = true;
    } else if (viaGif && name === "update") continue;
    steps[target]!.push(...group.tokens);
  }
  if (first.from === "webp" && first.to === "png" && isVideoFormat(lastStep.to)) steps[0]!.push(PRESERVE_ANIMATION_MARKER);
  if (viaGif) {
    if (!framesRouted) steps[a]!.push("-frames:v", "1");
    steps[g >= 0 ? g : last]!.push("-update", "1");
  }
  return steps;
}
