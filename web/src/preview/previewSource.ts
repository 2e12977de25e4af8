// Where an image, video, audio or frame element loads a source from: the
// asset address of an admitted native file, or an object address of a page
// file (a first frame decoded to PNG for formats the engine cannot show).
import { assetAddress } from "../bridge/asset";
import { invoke } from "../bridge";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { decodeFirstFrame } from "./firstFrame";

/** Admits the path for this window, then answers its asset address. Rejects with the command's sentence. */
export async function allowPreviewPath(path: string): Promise<string> {
  await invoke("allow_portable_preview", { path });
  return assetAddress(path);
}

/** Extensions the web engine cannot show; their first frame is decoded to PNG first. */
const DECODED_EXTENSIONS = new Set(["tiff", "tif", "pcx", "tga"]);

export const MEMORY_LIMIT_SENTENCE = "Source preview exceeds the memory limit";
export const DECODE_WARNING = "Source preview decode failed";

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export interface PreviewSourceDeps {
  native: boolean; // inside the desktop program
  allowPath(path: string): Promise<string>;
  memoryLimit(): Promise<number>;
  decode(file: File): Promise<string>; // an object address of the PNG
  objectAddress(file: Blob): string;
  revoke(url: string): void;
  warn(message: string, detail: unknown): void;
}

export const defaultPreviewSourceDeps = (native: boolean): PreviewSourceDeps => ({
  native,
  allowPath: allowPreviewPath,
  memoryLimit: getMaxInMemoryFileSizeBytes,
  decode: decodeFirstFrame,
  objectAddress: (file) => URL.createObjectURL(file),
  revoke: (url) => URL.revokeObjectURL(url),
  warn: (message, detail) => console.warn(message, detail),
});

export interface PreviewSource {
  url: string;
  owned: boolean; // an object address the caller must revoke
}

/**
 * The source for (file, path), or null when none can be made: a refused
 * path gives null, a failed decode falls back to the file itself.
 */
export async function resolvePreviewSource(
  file: File | Blob | null | undefined,
  path: string | null | undefined,
  deps: PreviewSourceDeps,
): Promise<PreviewSource | null> {
  if (deps.native && path) {
    try {
      return { url: await deps.allowPath(path), owned: false };
    } catch {
      return null;
    }
  }
  if (!(file instanceof File)) return null;
  if (DECODED_EXTENSIONS.has(extensionOf(file.name))) {
    try {
      if (file.size > (await deps.memoryLimit())) throw new Error(MEMORY_LIMIT_SENTENCE);
      return { url: await deps.decode(file), owned: true };
    } catch (error) {
      deps.warn(DECODE_WARNING, error);
    }
  }
  return { url: deps.objectAddress(file), owned: true };
}
