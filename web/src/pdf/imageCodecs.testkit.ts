// The codecs for Node tests and benchmarks: compiled from the wasm files in node_modules.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createImageCodecs, type ImageCodecs } from "./imageCodecs";

const require = createRequire(import.meta.url);
const compile = (file: string) => WebAssembly.compile(readFileSync(require.resolve(file)));

export async function loadNodeImageCodecs(): Promise<ImageCodecs> {
  const [jpegDecoder, jpegEncoder, resize] = await Promise.all([
    compile("@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm"),
    compile("@jsquash/jpeg/codec/enc/mozjpeg_enc.wasm"),
    compile("@jsquash/resize/lib/resize/pkg/squoosh_resize_bg.wasm"),
  ]);
  return createImageCodecs({ jpegDecoder, jpegEncoder, resize });
}
