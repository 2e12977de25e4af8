// Animated GIF and WebP files split into standalone one-frame files, decoded
// and painted frame by frame, so a preview can pause, seek and follow
// another view's clock without the engine's own playback.

export type Colour = [number, number, number] | [number, number, number, number];

export interface AnimationFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Milliseconds. */
  duration: number;
  /** Milliseconds from the beginning. */
  start: number;
  /** 0 none, 2 restore to background, 3 restore to previous. */
  dispose: number;
  /** Draw over the canvas; false replaces the frame's area. */
  blend: boolean;
  /** Covers the canvas opaquely: drawable without its predecessors. */
  independent: boolean;
  background?: Colour;
  blob: Blob;
}

export interface Animation {
  width: number;
  height: number;
  /** Seconds. */
  duration: number;
  frames: AnimationFrame[];
  background?: Colour;
}

export const MAX_ANIMATION_FRAMES = 10_000;
export const MAX_ANIMATION_PIXELS = 8 * 1024 * 1024;

const INCOMPLETE = "Incomplete animated image";
const TOO_MANY = "Animated image has too many frames to preview";
const TOO_LARGE = "Animated image is too large to preview";

type RawFrame = Omit<AnimationFrame, "start">;

class Reader {
  constructor(readonly bytes: Uint8Array) {}
  need(at: number, length: number): void {
    if (at < 0 || length < 0 || at + length > this.bytes.length) throw new Error(INCOMPLETE);
  }
  u8(at: number): number {
    this.need(at, 1);
    return this.bytes[at]!;
  }
  u16(at: number): number {
    this.need(at, 2);
    return this.bytes[at]! | (this.bytes[at + 1]! << 8);
  }
  u24(at: number): number {
    this.need(at, 3);
    return this.bytes[at]! | (this.bytes[at + 1]! << 8) | (this.bytes[at + 2]! << 16);
  }
  u32(at: number): number {
    this.need(at, 4);
    return (this.u24(at) + this.bytes[at + 3]! * 0x1000000) >>> 0;
  }
  text(at: number, length: number): string {
    this.need(at, length);
    return String.fromCharCode(...this.bytes.subarray(at, at + length));
  }
  slice(at: number, length: number): Uint8Array {
    this.need(at, length);
    return this.bytes.subarray(at, at + length);
  }
}

const startsWith = (bytes: Uint8Array, text: string, at = 0) =>
  bytes.length >= at + text.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

const concat = (parts: Uint8Array[]): Uint8Array<ArrayBuffer> => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
};

const le16 = (value: number) => new Uint8Array([value & 0xff, (value >> 8) & 0xff]);
const le24 = (value: number) => new Uint8Array([value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff]);
const le32 = (value: number) => new Uint8Array([value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff, (value >>> 24) & 0xff]);
const ascii = (text: string) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));

/** The position after a run of GIF sub-blocks starting at `at`. */
function skipSubBlocks(r: Reader, at: number): number {
  let pos = at;
  for (;;) {
    const length = r.u8(pos);
    pos += 1;
    if (length === 0) return pos;
    r.need(pos, length);
    pos += length;
  }
}

const colourTableSize = (packed: number) => (packed & 0x80 ? 3 * 2 ** ((packed & 7) + 1) : 0);

function parseGif(r: Reader): { width: number; height: number; frames: RawFrame[]; background?: Colour } {
  const width = r.u16(6);
  const height = r.u16(8);
  const packed = r.u8(10);
  const table = colourTableSize(packed);
  r.need(13, table);
  const index = r.u8(11);
  const background: Colour | undefined =
    table > 0 && index * 3 + 3 <= table ? [r.u8(13 + index * 3), r.u8(14 + index * 3), r.u8(15 + index * 3)] : undefined;
  const prefix = r.slice(0, 13 + table);
  const frames: RawFrame[] = [];
  let control: Uint8Array | null = null;
  let pos = 13 + table;
  while (pos < r.bytes.length) {
    const kind = r.u8(pos);
    // Counted where a further frame begins, so a file of exactly the limit passes.
    if (kind === 0x2c && frames.length >= MAX_ANIMATION_FRAMES) throw new Error(TOO_MANY);
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      const label = r.u8(pos + 1);
      if (label === 0xf9) {
        if (r.u8(pos + 2) !== 4) throw new Error("Invalid GIF frame control");
        control = r.slice(pos, 8);
      }
      pos = skipSubBlocks(r, pos + 2);
      continue;
    }
    if (kind !== 0x2c) throw new Error("Invalid GIF frame");
    const x = r.u16(pos + 1);
    const y = r.u16(pos + 3);
    const w = r.u16(pos + 5);
    const h = r.u16(pos + 7);
    const local = colourTableSize(r.u8(pos + 9));
    r.need(pos + 10, local + 1);
    const end = skipSubBlocks(r, pos + 10 + local + 1);
    const image = r.slice(pos, end - pos).slice();
    image.set([0, 0, 0, 0], 1);
    const header = prefix.slice();
    header.set(le16(w), 6);
    header.set(le16(h), 8);
    const parts = [header, ...(control ? [control] : []), image, new Uint8Array([0x3b])];
    const delay = control ? (control[4]! | (control[5]! << 8)) * 10 : 100;
    const flags = control ? control[3]! : 0;
    const transparent = (flags & 1) === 1;
    frames.push({
      x,
      y,
      width: w,
      height: h,
      duration: delay < 20 ? 100 : delay,
      dispose: control ? (flags >> 2) & 7 : 0,
      blend: true,
      independent: x === 0 && y === 0 && w === width && h === height && !transparent,
      ...(transparent || !background ? {} : { background }),
      blob: new Blob([concat(parts)], { type: "image/gif" }),
    });
    control = null;
    pos = end;
  }
  return { width, height, frames, ...(frames[0]?.background ? { background: frames[0].background } : {}) };
}

function parseWebp(r: Reader): { width: number; height: number; frames: RawFrame[]; background?: Colour } {
  let width = 0;
  let height = 0;
  let icc: Uint8Array | null = null;
  let background: Colour | undefined;
  const frames: RawFrame[] = [];
  let pos = 12;
  while (pos < r.bytes.length) {
    const type = r.text(pos, 4);
    if (type === "ANMF" && frames.length >= MAX_ANIMATION_FRAMES) throw new Error(TOO_MANY);
    const size = r.u32(pos + 4);
    const data = pos + 8;
    r.need(data, size);
    const padded = size + (size & 1);
    if (type === "VP8X" && size >= 10) {
      width = r.u24(data + 4) + 1;
      height = r.u24(data + 7) + 1;
    } else if (type === "ICCP") {
      r.need(pos, 8 + padded);
      icc = r.slice(pos, 8 + padded);
    } else if (type === "ANIM") {
      if (size < 6) throw new Error("Invalid WebP animation");
      background = [r.u8(data + 2), r.u8(data + 1), r.u8(data), r.u8(data + 3)];
    } else if (type === "ANMF") {
      if (size < 16) throw new Error("Invalid WebP frame");
      const x = r.u24(data) * 2;
      const y = r.u24(data + 3) * 2;
      const w = r.u24(data + 6) + 1;
      const h = r.u24(data + 9) + 1;
      const duration = r.u24(data + 12);
      const flags = r.u8(data + 15);
      const blend = (flags & 2) === 0;
      const payload = r.slice(data + 16, size - 16);
      const kept = icc ?? new Uint8Array(0);
      const header = concat([
        ascii("RIFF"), le32(22 + payload.length + kept.length), ascii("WEBP"), ascii("VP8X"), le32(10),
        new Uint8Array([16 | (icc ? 32 : 0), 0, 0, 0]), le24(w - 1), le24(h - 1),
      ]);
      frames.push({
        x,
        y,
        width: w,
        height: h,
        duration: duration <= 10 ? 100 : duration,
        dispose: flags & 1 ? 2 : 0,
        blend,
        independent: x === 0 && y === 0 && w === width && h === height && !blend,
        blob: new Blob([concat([header, kept, payload])], { type: "image/webp" }),
      });
    }
    pos = data + padded;
  }
  return { width, height, frames, ...(background ? { background } : {}) };
}

/** The animation in `bytes`, or null for data that is no animated GIF or WebP. */
export function parseAnimatedImage(input: Uint8Array | ArrayBuffer): Animation | null {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const r = new Reader(bytes);
  let parsed: ReturnType<typeof parseGif>;
  if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) parsed = parseGif(r);
  else if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8)) {
    parsed = parseWebp(r);
    if (parsed.frames.length === 0) return null;
  } else return null;

  const { width, height, frames } = parsed;
  if (!width || !height || frames.length === 0 || frames.length > MAX_ANIMATION_FRAMES || width * height > MAX_ANIMATION_PIXELS) {
    throw new Error(TOO_LARGE);
  }
  let start = 0;
  const timed = frames.map((frame) => {
    if (frame.width <= 0 || frame.height <= 0 || frame.x + frame.width > width || frame.y + frame.height > height) {
      throw new Error("Invalid animated image dimensions");
    }
    const out = { ...frame, start };
    start += frame.duration;
    return out;
  });
  return { width, height, duration: start / 1000, frames: timed, ...(parsed.background ? { background: parsed.background } : {}) };
}

// ---- decoding ----

export interface DecodedFrame {
  image: CanvasImageSource;
  close(): void;
}

/** An image bitmap where the engine makes one, else an image element over an object address. */
export async function decodeFrame(blob: Blob): Promise<DecodedFrame> {
  if (typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(blob);
      return { image: bitmap, close: () => bitmap.close() };
    } catch {
      // Some types only decode through an image element.
    }
  }
  const url = URL.createObjectURL(blob);
  const image = new Image();
  try {
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error("Could not decode animation frame"));
      image.src = url;
    });
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
  return { image, close: () => URL.revokeObjectURL(url) };
}

// ---- painting ----

export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: "2d"): Pick<
    CanvasRenderingContext2D,
    "clearRect" | "drawImage" | "getImageData" | "putImageData"
  > | null;
}

export interface AnimationPainter {
  paint(seconds: number): Promise<void>;
  close(): void;
}

const CACHE_BYTES = 16 * 1024 * 1024;

export const frameCacheSize = (width: number, height: number): number =>
  Math.max(1, Math.min(12, Math.floor(CACHE_BYTES / (width * height * 4))));

/** The frame shown at a time in milliseconds: the first that has not ended yet, else the last. */
export function frameAt(animation: Animation, ms: number): number {
  const clamped = Math.min(Math.max(0, ms), animation.duration * 1000 - 0.001);
  const index = animation.frames.findIndex((f) => f.start + f.duration > clamped);
  return index >= 0 ? index : animation.frames.length - 1;
}

export function createAnimationPainter(
  canvas: CanvasLike,
  animation: Animation,
  decode: (blob: Blob) => Promise<DecodedFrame> = decodeFrame,
): AnimationPainter {
  canvas.width = animation.width;
  canvas.height = animation.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Could not decode animation frame");
  const capacity = frameCacheSize(animation.width, animation.height);
  // Insertion order is age: a hit moves the entry to the end.
  const cache = new Map<number, Promise<DecodedFrame>>();
  let closed = false;
  let painted = -1;
  let previous: AnimationFrame | null = null;
  let saved: ImageData | null = null;
  let queue: Promise<void> = Promise.resolve();

  const release = (entry: Promise<DecodedFrame>) => entry.then((d) => d.close(), () => {});
  const decoded = (index: number): Promise<DecodedFrame> => {
    let entry = cache.get(index);
    if (entry) cache.delete(index);
    else {
      entry = decode(animation.frames[index]!.blob);
      // A failed decode is not kept, so the next paint tries again.
      entry.catch(() => cache.get(index) === entry && cache.delete(index));
    }
    cache.set(index, entry);
    while (cache.size > capacity) {
      const [oldest, old] = cache.entries().next().value as [number, Promise<DecodedFrame>];
      cache.delete(oldest);
      release(old);
    }
    return entry;
  };

  const restart = () => {
    context.clearRect(0, 0, animation.width, animation.height);
    painted = -1;
    previous = null;
    saved = null;
  };

  const draw = async (index: number) => {
    const frame = animation.frames[index]!;
    const { image } = await decoded(index);
    if (closed) return;
    if (previous?.dispose === 2) context.clearRect(previous.x, previous.y, previous.width, previous.height);
    else if (previous?.dispose === 3 && saved) context.putImageData(saved, 0, 0);
    if (frame.dispose === 3) saved = context.getImageData(0, 0, animation.width, animation.height);
    if (!frame.blend) context.clearRect(frame.x, frame.y, frame.width, frame.height);
    context.drawImage(image, frame.x, frame.y);
    previous = frame;
    painted = index;
  };

  const paintNow = async (seconds: number) => {
    const target = frameAt(animation, (Number.isFinite(seconds) ? seconds : 0) * 1000);
    if (closed || target === painted) return;
    if (target < painted) restart();
    let from = painted + 1;
    if (target > from) {
      for (let k = target; k > painted; k--) {
        if (animation.frames[k]!.independent) {
          if (k > from) {
            restart();
            from = k;
          }
          break;
        }
      }
    }
    for (let index = from; index <= target && !closed; index++) await draw(index);
  };

  return {
    paint(seconds) {
      const run = queue.then(() => paintNow(seconds));
      queue = run.catch(() => {});
      return run;
    },
    close() {
      closed = true;
      for (const entry of cache.values()) release(entry);
      cache.clear();
    },
  };
}
