// Page results travel as Blobs, whose bytes the engine keeps in its own blob
// store: reading one back to save it copies it across once more (about
// 150 ms for a 14 MB PDF). A converter that made the bytes itself wraps them
// here, and saving takes those same bytes back instead, once; a blob read
// later (Save, the result's preview) is read as any other.

const held = new WeakMap<Blob, Uint8Array>();

/** A Blob of `bytes` whose bytes saving can take back without reading it. */
export function blobHolding(bytes: Uint8Array, type: string): Blob {
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
  held.set(blob, bytes);
  return blob;
}

/** The bytes `blob` was made from, handed out once; null for any other blob or a second call. */
export function takeHeldBytes(blob: Blob): Uint8Array | null {
  const bytes = held.get(blob) ?? null;
  held.delete(blob);
  return bytes;
}
