import { describe, expect, it } from "vitest";
import { asBytes, fromBase64, toBase64 } from "./bytes";

describe("bytes over the channel", () => {
  it("round-trips every byte value, also past one chunk", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(fromBase64(toBase64(all))).toEqual(all);
    const large = Uint8Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 31) & 0xff);
    expect(fromBase64(toBase64(large))).toEqual(large);
    expect(toBase64(new Uint8Array())).toBe("");
  });

  it("takes what the native side may answer and refuses the rest", () => {
    expect(asBytes([1, 2, 255])).toEqual(Uint8Array.from([1, 2, 255]));
    expect(asBytes(Uint8Array.from([9]).buffer)).toEqual(Uint8Array.from([9]));
    expect(() => asBytes({ 0: 1 })).toThrow("The file-system service answered no bytes");
  });
});
