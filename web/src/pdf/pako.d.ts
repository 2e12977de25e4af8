// The part of pako this code uses, written to its runtime (the ambient
// declaration wins over the community types, which lack Inflate#ended).
declare module "pako" {
  export function deflate(data: Uint8Array, options?: { level?: number }): Uint8Array;
  export function inflate(data: Uint8Array): Uint8Array;
  export class Inflate {
    constructor(options?: { chunkSize?: number });
    push(data: Uint8Array, final?: boolean): boolean;
    onData(chunk: Uint8Array): void;
    err: number;
    msg: string;
    ended: boolean;
  }
}
