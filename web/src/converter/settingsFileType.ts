// The settings panel's file type in the main window: which group of
// settings the first file and the chosen format call for. Pure.
import { isAudioFormat, isDocFormat, isIconutilPair, isImageFormat, isLibreOfficePair, isMagickPair, isVideoFormat } from "../catalogue/formats";

/**
 * The file type for the first file's extension and the chosen format, first
 * rule that matches; without a format the file alone decides, and a file
 * that is no audio, video, picture or document gives null.
 */
export function settingsFileType(source: string, target: string): string | null {
  const from = source.toLowerCase();
  const to = target.toLowerCase();
  if (!from) return null;
  if (!to) {
    if (isAudioFormat(from)) return "audio";
    if (isVideoFormat(from)) return "video";
    if (isImageFormat(from)) return from === "heic" ? "image-magick" : "image";
    return isDocFormat(from) ? "doc" : null;
  }
  if (isIconutilPair(from, to)) return "iconutil";
  if (isLibreOfficePair(from, to)) return "libreoffice";
  if (from === "pdf") return isImageFormat(to) ? "pdfToImage" : "doc";
  if (isAudioFormat(to)) return "audio";
  if (isImageFormat(to)) return isMagickPair(from, to) ? "image-magick" : "image";
  if (isVideoFormat(to)) return isMagickPair(from, to) ? "image-magick" : "video";
  if (isAudioFormat(from)) return "audio";
  if (isVideoFormat(from)) return "video";
  if (isImageFormat(from)) return (from === "webp" && to === "gif") || from === "heic" ? "image-magick" : "image";
  return "doc";
}
