// The codecs as the worker starts them: each module fetched from the page's
// own scheme (served as application/wasm) and compiled while it streams in,
// then run on lanes of their own, one per core up to MAX_LANES, so a
// document's pictures are re-encoded side by side.
import jpegDecoderUrl from "@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm?url";
import jpegEncoderUrl from "@jsquash/jpeg/codec/enc/mozjpeg_enc.wasm?url";
import resizeUrl from "@jsquash/resize/lib/resize/pkg/squoosh_resize_bg.wasm?url";
import { createLanePool, type LaneLike } from "./codecLanes";
import { createImageCodecs, type ImageCodecs } from "./imageCodecs";

/**
 * Each lane holds its own codec memory, a decoded page and its resampled copy
 * (a 300-DPI A4 scan is 35 MB of pixels; a lane grows to a few hundred MB):
 * four keep a scanned document's peak near a gigabyte.
 */
export const MAX_LANES = 4;

async function compile(url: string): Promise<WebAssembly.Module> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Could not load ${url} (${response.status})`);
  return WebAssembly.compileStreaming(response);
}

/** Lanes for this many cores: all but the one the document's own work runs on, at least one, at most MAX_LANES. */
export function laneCount(cores: number | undefined): number {
  return Math.min(MAX_LANES, Math.max(1, (cores ?? 1) - 1));
}

export async function loadBrowserImageCodecs(): Promise<ImageCodecs> {
  const [jpegDecoder, jpegEncoder, resize] = await Promise.all([compile(jpegDecoderUrl), compile(jpegEncoderUrl), compile(resizeUrl)]);
  const modules = { jpegDecoder, jpegEncoder, resize };
  const lanes = laneCount(globalThis.navigator?.hardwareConcurrency);
  if (typeof Worker === "undefined" || lanes < 2) return createImageCodecs(modules);
  return createLanePool(modules, lanes, () => new Worker(new URL("./codecLane.worker.ts", import.meta.url), { type: "module" }) as unknown as LaneLike);
}
