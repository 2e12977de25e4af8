// The codecs as the worker starts them: each module fetched from the page's
// own scheme (served as application/wasm) and compiled while it streams in.
import jpegDecoderUrl from "@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm?url";
import jpegEncoderUrl from "@jsquash/jpeg/codec/enc/mozjpeg_enc.wasm?url";
import resizeUrl from "@jsquash/resize/lib/resize/pkg/squoosh_resize_bg.wasm?url";
import { createImageCodecs, type ImageCodecs } from "./imageCodecs";

async function compile(url: string): Promise<WebAssembly.Module> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Could not load ${url} (${response.status})`);
  return WebAssembly.compileStreaming(response);
}

export async function loadBrowserImageCodecs(): Promise<ImageCodecs> {
  const [jpegDecoder, jpegEncoder, resize] = await Promise.all([compile(jpegDecoderUrl), compile(jpegEncoderUrl), compile(resizeUrl)]);
  return createImageCodecs({ jpegDecoder, jpegEncoder, resize });
}
