// Private markers and page-level options that travel in the argument array,
// and who consumes each. Drivers consume them; none reaches a tool (the
// argument whitelists drop what a tool does not accept).

/** Prefix of the page's private markers. */
export const PRIVATE_MARKER_PREFIX = "-mrv-";

export const TRIM_EDIT_MARKER = "-mrv-trim-edit";
export const PREVIEW_START_MARKER = "-mrv-preview-start";
export const PRESERVE_ANIMATION_MARKER = "-mrv-preserve-animation";

export interface MarkerEntry {
  /** The token, or the flag a tracing key gets. */
  token: string;
  /** What follows the token; "none" for a bare flag. */
  value: string;
  writtenBy: string;
  readBy: string;
}

export const PRIVATE_MARKERS: readonly MarkerEntry[] = [
  { token: TRIM_EDIT_MARKER, value: "JSON {start, end, removed, cuts, speeds}", writtenBy: "writeTrimEdit",
    readBy: "the FFmpeg driver (filter graphs), the preview stages; routed to a route's first media step" },
  { token: PREVIEW_START_MARKER, value: "seconds", writtenBy: "the preview stages", readBy: "the FFmpeg driver" },
  { token: PRESERVE_ANIMATION_MARKER, value: "none",
    writtenBy: "the argument routing, on a first step webp>png of a route that ends in a video format",
    readBy: "the FFmpeg driver, which prepares animated WebP frames natively; removed from preview arguments" },
  { token: "-video_size_percent", value: "10 to 100", writtenBy: "the video size option and the presets",
    readBy: "the FFmpeg driver" },
  { token: "-two_pass", value: "none", writtenBy: "the two-pass option", readBy: "the FFmpeg driver" },
  { token: "-compressionLevel", value: "0 to 9", writtenBy: "the pdf_compression scenario and presets",
    readBy: "the dispatcher, which adds or runs the pdf>pdf compression step" },
  { token: "-markdown_syntax", value: "html", writtenBy: "the markdown_syntax option", readBy: "the Pandoc driver" },
  { token: "-subtitle-timestamps", value: "true or false", writtenBy: "buildFileArgs for subtitle inputs",
    readBy: "the subtitle converters" },
  { token: "-downloadImages", value: "none", writtenBy: "the email_to_visual scenario",
    readBy: "the dispatcher, for the e-mail converters" },
  { token: "-width", value: "pixels", writtenBy: "the email_to_visual scenario",
    readBy: "the dispatcher, for the e-mail converters" },
  { token: "-scale", value: "1 to 4", writtenBy: "the email_to_visual scenario",
    readBy: "the dispatcher, for the e-mail converters" },
  { token: "-tracekit_*", value: "the tracing value", writtenBy: "tracingArgs", readBy: "the native vector converter" },
  { token: "-background_custom", value: "colour", writtenBy: "the png_to_jpg_with_transparency scenario",
    readBy: "the JPEG background step of the dispatcher" },
  { token: "-density", value: "DPI", writtenBy: "the pdfToImage options", readBy: "the PDF rendering options" },
  { token: "-page", value: "page number", writtenBy: "the pdfToImage options", readBy: "the PDF rendering options" },
];

export const isPrivateMarker = (token: unknown): boolean =>
  typeof token === "string" && token.startsWith(PRIVATE_MARKER_PREFIX);

/** The array without private markers and the value each carries. */
export function withoutPrivateMarkers(args: readonly string[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const token = args[i]!;
    if (!isPrivateMarker(token)) {
      out.push(token);
      continue;
    }
    // Bare markers carry nothing; the others own the next token.
    if (token !== PRESERVE_ANIMATION_MARKER && i + 1 < args.length) i++;
  }
  return out;
}
