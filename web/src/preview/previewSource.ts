// Where an image, video, audio or frame element loads a source from: the
// asset address of an admitted native file, the media server's address of a
// large native audio or video file (the engine's media elements refuse the
// asset scheme), or an object address of a page file (a first frame decoded
// to PNG for formats the engine cannot show).
import { assetAddress } from "../bridge/asset";
import { invoke } from "../bridge";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { decodeFirstFrame } from "./firstFrame";

/** Admits the path for this window, then answers its asset address. Rejects with the command's sentence. */
export async function allowPreviewPath(path: string): Promise<string> {
  await invoke("allow_portable_preview", { path });
  return assetAddress(path);
}

/** The media server's address of the path for this window; release it with `releasePreviewMedia`. Rejects with the command's sentence. */
export async function allowPreviewMedia(path: string): Promise<string> {
  return invoke<string>("allow_portable_media", { path });
}

/** Gives back one admission of a media server address; the server forgets the file with the last one. */
export function releasePreviewMedia(address: string): void {
  void invoke("release_portable_media", { address }).catch(() => {});
}

/** Whether an address is the media server's (an http address) rather than an object or asset address. */
export const isServedMedia = (url: string): boolean => /^http:\/\/127\.0\.0\.1:\d+\//.test(url);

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
  allowMedia(path: string): Promise<string>; // a media server address the caller must revoke
  memoryLimit(): Promise<number>;
  decode(file: File): Promise<string>; // an object address of the PNG
  objectAddress(file: Blob): string;
  revoke(url: string): void;
  warn(message: string, detail: unknown): void;
}

export const defaultPreviewSourceDeps = (native: boolean): PreviewSourceDeps => ({
  native,
  allowPath: allowPreviewPath,
  allowMedia: allowPreviewMedia,
  memoryLimit: getMaxInMemoryFileSizeBytes,
  decode: decodeFirstFrame,
  objectAddress: (file) => URL.createObjectURL(file),
  revoke: (url) => (isServedMedia(url) ? releasePreviewMedia(url) : URL.revokeObjectURL(url)),
  warn: (message, detail) => console.warn(message, detail),
});

export interface PreviewSource {
  url: string;
  owned: boolean; // an object or media server address the caller must revoke
}

/**
 * The source for (file, path), or null when none can be made: a refused
 * path gives null, a failed decode falls back to the file itself. `media`:
 * the path is audio or video too large for memory, played from the media
 * server.
 */
export async function resolvePreviewSource(
  file: File | Blob | null | undefined,
  path: string | null | undefined,
  deps: PreviewSourceDeps,
  media = false,
): Promise<PreviewSource | null> {
  if (deps.native && path && media) {
    try {
      return { url: await deps.allowMedia(path), owned: true };
    } catch {
      return null;
    }
  }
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
