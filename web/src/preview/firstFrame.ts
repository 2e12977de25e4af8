// The first frame of a page file as a PNG object address, decoded by the
// page's own FFmpeg engine. Until that engine is part of the page this
// always fails, and callers fall back to the file itself.

export const ENGINE_MISSING = "The in-page FFmpeg engine is not available";

export async function decodeFirstFrame(_file: File): Promise<string> {
  throw new Error(ENGINE_MISSING);
}
