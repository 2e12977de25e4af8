// The image codecs spread over lanes: threads (module workers in the window,
// worker_threads in Node) that each start the same WebAssembly codecs from
// the modules compiled once here. A call goes to an idle lane, or waits for
// one; pixels and bytes move by transfer, never by copy. The codecs are
// deterministic, so which lane ran a call never changes its answer.
import { createImageCodecs, type CodecModules, type ImageCodecs, type RgbaPixels } from "./imageCodecs";

/** The part of a worker (or a worker_threads port) a lane needs. */
export interface LaneLike {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

type Call =
  | { op: "decodeJpeg"; bytes: Uint8Array }
  | { op: "encodeJpeg"; pixels: RgbaPixels; quality: number }
  | { op: "resize"; pixels: RgbaPixels; width: number; height: number }
  | { op: "recodeJpeg"; jpeg: Uint8Array; size: { width: number; height: number } | null; quality: number };

type Reply = { id: number; value?: Uint8Array | RgbaPixels; error?: string };

const bufferOf = (view: ArrayBufferView): ArrayBuffer => view.buffer as ArrayBuffer;

function transfers(call: Call): Transferable[] {
  switch (call.op) {
    case "decodeJpeg":
      return [bufferOf(call.bytes)];
    case "recodeJpeg":
      return [bufferOf(call.jpeg)];
    default:
      return [bufferOf(call.pixels.data)];
  }
}

const lost = (reason: string) => `Image codec lane failed: ${reason}`;

/**
 * Codecs over at most `maxLanes` lanes, started on first need by `startLane`.
 * Compressed bytes are copied to the lane; pixels are handed over (the
 * caller's pixel buffer becomes empty).
 * parallelism is maxLanes; close() ends every lane and fails waiting calls.
 */
export function createLanePool(modules: CodecModules, maxLanes: number, startLane: () => LaneLike): ImageCodecs {
  interface Lane {
    port: LaneLike;
    busy: boolean;
  }
  const lanes: Lane[] = [];
  const waiting: { resolve: (lane: Lane) => void; reject: (error: Error) => void }[] = [];
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void; lane: Lane }>();
  let nextId = 1;
  let closed = false;

  // A lane that fails takes the pool with it: every call, running or
  // waiting, fails with the reason rather than waiting for a lane that may never come.
  const failAll = (reason: string) => {
    closed = true;
    for (const lane of lanes.splice(0)) lane.port.terminate();
    for (const entry of pending.values()) entry.reject(new Error(lost(reason)));
    pending.clear();
    for (const entry of waiting.splice(0)) entry.reject(new Error(lost(reason)));
  };

  const start = (): Lane => {
    const lane: Lane = { port: startLane(), busy: false };
    lane.port.onmessage = ({ data }) => {
      const reply = data as Reply;
      const entry = pending.get(reply.id);
      if (!entry) return;
      pending.delete(reply.id);
      release(lane);
      if (reply.error !== undefined) entry.reject(new Error(reply.error));
      else entry.resolve(reply.value);
    };
    lane.port.onerror = (event) => failAll(event instanceof Error ? event.message : String((event as { message?: unknown })?.message ?? event));
    lane.port.postMessage({ modules });
    lanes.push(lane);
    return lane;
  };

  const release = (lane: Lane) => {
    const next = waiting.shift();
    if (next) next.resolve(lane);
    else lane.busy = false;
  };

  const acquire = (): Promise<Lane> => {
    const idle = lanes.find((lane) => !lane.busy);
    const lane = idle ?? (lanes.length < maxLanes ? start() : null);
    if (lane) {
      lane.busy = true;
      return Promise.resolve(lane);
    }
    return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  };

  const call = async <T>(request: Call): Promise<T> => {
    if (closed) throw new Error(lost("closed"));
    const lane = await acquire();
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject, lane });
      lane.port.postMessage({ id, call: request }, transfers(request));
    });
  };

  return {
    parallelism: maxLanes,
    // Compressed bytes are copied: they are often a document's own stream, which must survive a failed call.
    decodeJpeg: (bytes) => call({ op: "decodeJpeg", bytes: bytes.slice() }),
    encodeJpeg: (pixels, quality) => call({ op: "encodeJpeg", pixels: ownedPixels(pixels), quality }),
    resize: (pixels, width, height) => call({ op: "resize", pixels: ownedPixels(pixels), width, height }),
    recodeJpeg: (jpeg, size, quality) => call({ op: "recodeJpeg", jpeg: jpeg.slice(), size, quality }),
    close: () => failAll("closed"),
  };
}

// A view into a larger buffer is copied out, so only its own bytes move.
function ownedCopy(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

function ownedPixels(pixels: RgbaPixels): RgbaPixels {
  const { data } = pixels;
  const owned = data.byteOffset === 0 && data.byteLength === data.buffer.byteLength ? data : new Uint8ClampedArray(data);
  return { data: owned, width: pixels.width, height: pixels.height };
}

/**
 * The lane's side: the first message carries the modules, each later one a
 * call, answered with {id, value} or {id, error} and the value's buffer transferred.
 */
export function serveLane(post: (message: unknown, transfer: Transferable[]) => void): (data: unknown) => void {
  let codecs: Promise<ImageCodecs> | null = null;
  return (data) => {
    const message = data as { modules?: CodecModules; id?: number; call?: Call };
    if (message.modules) {
      codecs = createImageCodecs(message.modules);
      codecs.catch(() => {});
      return;
    }
    const id = message.id!;
    const request = message.call!;
    void (async () => {
      try {
        if (!codecs) throw new Error("Image codecs not started");
        const c = await codecs;
        let value: Uint8Array | RgbaPixels;
        switch (request.op) {
          case "decodeJpeg":
            value = await c.decodeJpeg(request.bytes);
            break;
          case "encodeJpeg":
            value = await c.encodeJpeg(request.pixels, request.quality);
            break;
          case "resize":
            value = await c.resize(request.pixels, request.width, request.height);
            break;
          case "recodeJpeg":
            value = await c.recodeJpeg(request.jpeg, request.size, request.quality);
            break;
        }
        value = value instanceof Uint8Array ? ownedCopy(value) : ownedPixels(value);
        post({ id, value }, [bufferOf(value instanceof Uint8Array ? value : value.data)]);
      } catch (error) {
        post({ id, error: error instanceof Error ? error.message : String(error) }, []);
      }
    })();
  };
}
