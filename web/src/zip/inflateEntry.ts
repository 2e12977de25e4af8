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

/**
 * The entry's bytes. `check` sees each chunk and the running size and may
 * throw to stop the inflation; its error (or the stream's) rejects.
 */
export function inflateEntry(entry: JSZip.JSZipObject, check: (chunk: Uint8Array, size: number) => void): Promise<Uint8Array> {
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
