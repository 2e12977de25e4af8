// One zip entry inflated piece by piece, so a size check can stop it before
// a lying header makes it fill memory.
import type JSZip from "jszip";

// JSZip's chunked reader: present at run time, absent from its typings.
interface ChunkStream {
  on(event: "data", handler: (chunk: Uint8Array) => void): ChunkStream;
  on(event: "error", handler: (error: unknown) => void): ChunkStream;
  on(event: "end", handler: () => void): ChunkStream;
  resume(): ChunkStream;
  pause(): ChunkStream;
}

// JSZip's record of an entry it read from an archive: present at run time,
// absent from its typings.
interface LoadedEntry {
  uncompressedSize?: number;
  compression?: { magic?: string };
  compressedContent?: unknown;
}

const STORED = "\x00\x00";

/**
 * A stored entry's bytes as JSZip found them in the archive; null for a
 * compressed entry, one not read from an archive, or one whose sizes
 * disagree (the stream says what is wrong with it). JSZip's stream hands
 * even stored bytes out 16 KiB a task, a fifth of a second for a 15 MB comic.
 */
function storedContent(entry: JSZip.JSZipObject): Uint8Array | null {
  const loaded = (entry as unknown as { _data?: LoadedEntry })._data;
  if (!loaded || loaded.compression?.magic !== STORED) return null;
  const content = loaded.compressedContent;
  if (!(content instanceof Uint8Array) || content.byteLength !== loaded.uncompressedSize) return null;
  return content;
}

/**
 * The entry's bytes. `check` sees each chunk and the running size and may
 * throw to stop the inflation; its error (or the stream's) rejects. A stored
 * entry is one chunk, checked before it is copied out of the archive.
 */
export function inflateEntry(entry: JSZip.JSZipObject, check: (chunk: Uint8Array, size: number) => void): Promise<Uint8Array> {
  const stored = storedContent(entry);
  if (stored) {
    try {
      check(stored, stored.byteLength);
    } catch (error) {
      return Promise.reject(error);
    }
    // A copy: the page's bytes then hold no view of the whole archive.
    return Promise.resolve(stored.slice());
  }
  return new Promise((resolve, reject) => {
    const chunks: Uint8Array[] = [];
    let size = 0;
    let settled = false;
    const fail = (error: unknown) => {
      if (settled) return;
      settled = true;
      stream.pause();
      reject(error);
    };
    const stream = (entry as unknown as { internalStream(type: "uint8array"): ChunkStream }).internalStream("uint8array");
    stream
      .on("data", (chunk) => {
        if (settled) return;
        size += chunk.byteLength;
        try {
          check(chunk, size);
        } catch (error) {
          return fail(error);
        }
        chunks.push(chunk);
      })
      .on("error", fail)
      .on("end", () => {
        if (settled) return;
        settled = true;
        const data = new Uint8Array(size);
        let at = 0;
        for (const c of chunks) {
          data.set(c, at);
          at += c.byteLength;
        }
        resolve(data);
      })
      .resume();
  });
}
