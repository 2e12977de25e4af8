// The codecs for Node tests and benchmarks: compiled from the wasm files in
// node_modules, in this thread or on worker_threads lanes.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { buildSync } from "esbuild";
import { createLanePool, type LaneLike } from "./codecLanes";
import { createImageCodecs, type CodecModules, type ImageCodecs } from "./imageCodecs";

const require = createRequire(import.meta.url);
const compile = (file: string) => WebAssembly.compile(readFileSync(require.resolve(file)));

async function nodeModules(): Promise<CodecModules> {
  const [jpegDecoder, jpegEncoder, resize] = await Promise.all([
    compile("@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm"),
    compile("@jsquash/jpeg/codec/enc/mozjpeg_enc.wasm"),
    compile("@jsquash/resize/lib/resize/pkg/squoosh_resize_bg.wasm"),
  ]);
  return { jpegDecoder, jpegEncoder, resize };
}

export async function loadNodeImageCodecs(): Promise<ImageCodecs> {
  return createImageCodecs(await nodeModules());
}

// The lane's code bundled once per process (threads cannot load TypeScript)
// and started from memory, so no file is left behind however the process ends.
let laneScript: string | null = null;
function laneScriptCode(): string {
  if (laneScript) return laneScript;
  const here = dirname(fileURLToPath(import.meta.url));
  const built = buildSync({
    stdin: {
      contents:
        'import { parentPort } from "node:worker_threads"; import { serveLane } from "./codecLanes";' +
        "const serve = serveLane((message, transfer) => parentPort.postMessage(message, transfer));" +
        'parentPort.on("message", serve);',
      resolveDir: here,
      loader: "ts",
    },
    bundle: true,
    platform: "node",
    format: "cjs",
    write: false,
    logLevel: "silent",
  });
  return (laneScript = built.outputFiles[0]!.text);
}

function nodeLane(script: string): LaneLike {
  const worker = new Worker(script, { eval: true });
  const lane: LaneLike = {
    postMessage: (message, transfer) => worker.postMessage(message, (transfer ?? []) as never),
    onmessage: null,
    onerror: null,
    terminate: () => void worker.terminate(),
  };
  worker.on("message", (data) => lane.onmessage?.({ data }));
  worker.on("error", (error) => lane.onerror?.(error));
  return lane;
}

/** The codecs over `lanes` worker threads, as the window runs them over module workers. */
export async function loadNodeCodecLanes(lanes: number): Promise<ImageCodecs> {
  const modules = await nodeModules();
  const script = laneScriptCode();
  return createLanePool(modules, lanes, () => nodeLane(script));
}
