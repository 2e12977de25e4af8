// A document converted with its pictures as separate files: the records that
// carry it from the Pandoc step to the next step or to the user's folder.
import type { ConversionOutput } from "./ffmpeg";

export const PANDOC_BUNDLE_KIND = "pandoc-resource-bundle";
export const PANDOC_BUNDLE_DOWNLOAD_KIND = "pandoc-resource-bundle-download";

/** One file of a bundle: the document ("primary") or one of its media files ("auxiliary"). */
export interface PandocBundleEntry extends ConversionOutput {
  bundleKind: typeof PANDOC_BUNDLE_KIND;
  artifactRole: "primary" | "auxiliary";
  auxiliary: boolean;
  role: "primary" | "resource";
  /** Auxiliaries: the primary's filename. */
  referencedBy?: string;
  /** Auxiliaries: the media type by extension. */
  mediaType?: string;
  /** Auxiliaries: the path inside Pandoc's media folder. */
  sourceRelativePath?: string;
}

export interface PandocBundleDownload {
  downloadKind: typeof PANDOC_BUNDLE_DOWNLOAD_KIND;
  filename: string;
  artifacts: PandocBundleEntry[];
}

/** The file extension of an output format: "epub" for any epub variant. */
export const outputExtension = (format: string): string => {
  const lower = format.toLowerCase();
  return lower.startsWith("epub") ? "epub" : lower;
};

/** The name up to its last "." with the format's extension. */
export function outputFileName(name: string, format: string): string {
  const at = name.lastIndexOf(".");
  return `${at >= 0 ? name.slice(0, at) : ""}.${outputExtension(format)}`;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** At least two entries of the bundle kind: exactly one primary, every other an auxiliary of it. */
export function isPandocResourceBundle(outputs: unknown): outputs is PandocBundleEntry[] {
  if (!Array.isArray(outputs) || outputs.length < 2) return false;
  if (!outputs.every((o) => isObject(o) && o.bundleKind === PANDOC_BUNDLE_KIND)) return false;
  const isPrimary = (o: Record<string, unknown>) => o.artifactRole === "primary" && o.auxiliary === false && o.role === "primary";
  const primaries = (outputs as Record<string, unknown>[]).filter(isPrimary);
  if (primaries.length !== 1) return false;
  const primary = primaries[0]!;
  return (outputs as Record<string, unknown>[]).every(
    (o) =>
      o === primary ||
      (o.artifactRole === "auxiliary" && o.auxiliary === true && o.role === "resource" && o.referencedBy === primary.filename),
  );
}
