import { describe, expect, it } from "vitest";
import { asBytes, fromBase64, fromBase64ByLoop, toBase64, toBase64ByLoop } from "./bytes";

describe("bytes over the channel", () => {
  it("round-trips every byte value, also past one chunk", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(fromBase64(toBase64(all))).toEqual(all);
    const large = Uint8Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 31) & 0xff);
    expect(fromBase64(toBase64(large))).toEqual(large);
    expect(toBase64(new Uint8Array())).toBe("");
  });

  // The loops are what an engine without its own base64 runs; Node's encoder is the oracle.
  it.each([0, 1, 2, 3, 0x8000 - 1, 0x8000, 0x8000 + 1, 0x8000 * 3 + 2])("the byte loops agree with Node's base64 at %i bytes", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    const expected = Buffer.from(bytes).toString("base64");
    expect(toBase64ByLoop(bytes)).toBe(expected);
    expect(fromBase64ByLoop(expected)).toEqual(bytes);
  });

  it("takes what the native side may answer and refuses the rest", () => {
    expect(asBytes([1, 2, 255])).toEqual(Uint8Array.from([1, 2, 255]));
    expect(asBytes(Uint8Array.from([9]).buffer)).toEqual(Uint8Array.from([9]));
    expect(() => asBytes({ 0: 1 })).toThrow("The file-system service answered no bytes");
  });
});
