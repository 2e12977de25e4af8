// The pixel codecs PDF compression uses: the MozJPEG decoder and encoder and
// the Lanczos3 resampler, all WebAssembly. They are started from compiled
// modules handed in by the caller, so the worker fetches them from the page's
// own scheme and Node tests read them from node_modules; the same decoder
// runs in both, which keeps test results and the window's results alike.
import decodeJpegWasm, { init as initDecoderModule } from "@jsquash/jpeg/decode";
import encodeJpegWasm, { init as initEncoderModule } from "@jsquash/jpeg/encode";
// The resampler's own module, not the package index, which would also ship
// its two other resamplers.
import initResize, { resize as resizeRgba } from "@jsquash/resize/lib/resize/pkg/squoosh_resize.js";

// Both take a compiled module first; their declarations list only the options.
type InitFromModule = (module: WebAssembly.Module) => Promise<void>;
const initJpegDecoder = initDecoderModule as unknown as InitFromModule;
const initJpegEncoder = initEncoderModule as unknown as InitFromModule;

/** Four bytes per pixel, rows top to bottom; data.length is exactly width x height x 4. */
export interface RgbaPixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export interface ImageCodecs {
  /** Fails on data that is not a baseline or progressive JPEG. */
  decodeJpeg(bytes: Uint8Array): Promise<RgbaPixels>;
  /** quality 1..100. */
  encodeJpeg(pixels: RgbaPixels, quality: number): Promise<Uint8Array>;
  /** Lanczos3 to exactly width x height. */
  resize(pixels: RgbaPixels, width: number, height: number): Promise<RgbaPixels>;
  /** decodeJpeg, resize to `size` when given, encodeJpeg: one call, so a lane's work crosses threads once. */
  recodeJpeg(jpeg: Uint8Array, size: { width: number; height: number } | null, quality: number): Promise<Uint8Array>;
  /** How many calls can run at once (lanes on other threads); 1 or absent: one after another. */
  readonly parallelism?: number;
  /** Ends the lanes' threads; calls after it fail. */
  close?(): void;
}

export interface CodecModules {
  jpegDecoder: WebAssembly.Module;
  jpegEncoder: WebAssembly.Module;
  resize: WebAssembly.Module;
}

const LANCZOS3 = 3; // the resampler's filter index

let started: Promise<void> | null = null;

/** Starts the codecs once per thread from their compiled modules. */
export async function createImageCodecs(modules: CodecModules): Promise<ImageCodecs> {
  if (!started) {
    started = (async () => {
      await initJpegDecoder(modules.jpegDecoder);
      await initJpegEncoder(modules.jpegEncoder);
      await initResize(modules.resize);
    })();
    started.catch(() => {
      started = null;
    });
  }
  await started;
  const codecs: ImageCodecs = {
    async decodeJpeg(bytes) {
      const image = await decodeJpegWasm(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
      return { data: image.data, width: image.width, height: image.height };
    },
    async encodeJpeg(pixels, quality) {
      const out = await encodeJpegWasm(asImageData(pixels), { quality });
      return new Uint8Array(out);
    },
    async resize(pixels, width, height) {
      const input = new Uint8Array(pixels.data.buffer, pixels.data.byteOffset, pixels.data.byteLength);
      // Premultiplied and in linear light, as the package's own resize does by default.
      const data = resizeRgba(input, pixels.width, pixels.height, width, height, LANCZOS3, true, true);
      return { data, width, height };
    },
    async recodeJpeg(jpeg, size, quality) {
      let pixels = await codecs.decodeJpeg(jpeg);
      if (size) pixels = await codecs.resize(pixels, size.width, size.height);
      return codecs.encodeJpeg(pixels, quality);
    },
  };
  return codecs;
}

// The codecs read data.buffer whole, so the pixels must own their buffer.
function asImageData(pixels: RgbaPixels): ImageData {
  const { data } = pixels;
  const owned = data.byteOffset === 0 && data.byteLength === data.buffer.byteLength ? data : new Uint8ClampedArray(data);
  return { data: owned, width: pixels.width, height: pixels.height, colorSpace: "srgb" } as ImageData;
}
