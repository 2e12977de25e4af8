// The codecs for Node tests and benchmarks: compiled from the wasm files in
// node_modules, in this thread or on worker_threads lanes.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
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

// The lane's code bundled once per process into a file a worker thread can
// start (threads cannot load TypeScript), removed when the process ends.
let laneScript: string | null = null;
function laneScriptPath(): string {
  if (laneScript) return laneScript;
  const here = dirname(fileURLToPath(import.meta.url));
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "codec-lane-"));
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
    format: "esm",
    write: false,
    logLevel: "silent",
  });
  const path = join(folder, "lane.mjs");
  writeFileSync(path, built.outputFiles[0]!.contents);
  process.once("exit", () => rmSync(folder, { recursive: true, force: true }));
  return (laneScript = path);
}

function nodeLane(script: string): LaneLike {
  const worker = new Worker(script);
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
  const script = laneScriptPath();
  return createLanePool(modules, lanes, () => nodeLane(script));
}
