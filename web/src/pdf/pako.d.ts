// The part of pako this code uses (the package ships no declarations of its own).
declare module "pako" {
  export function deflate(data: Uint8Array, options?: { level?: number }): Uint8Array;
  export class Inflate {
    constructor(options?: { chunkSize?: number });
    push(data: Uint8Array, final?: boolean): boolean;
    onData(chunk: Uint8Array): void;
    err: number;
    msg: string;
    ended: boolean;
  }
}
