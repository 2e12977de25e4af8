import { describe, expect, it, vi } from "vitest";
import { DECODE_WARNING, MEMORY_LIMIT_SENTENCE, isServedMedia, resolvePreviewSource, type PreviewSourceDeps } from "./previewSource";

function deps(overrides: Partial<PreviewSourceDeps> = {}): PreviewSourceDeps & { warnings: unknown[][] } {
  const warnings: unknown[][] = [];
  return {
    native: true,
    allowPath: async (path) => `asset://localhost${path}`,
    allowMedia: async (path) => `http://127.0.0.1:4242/token-of${path}`,
    memoryLimit: async () => 1000,
    decode: async (file) => `blob:png-of-${file.name}`,
    objectAddress: (file) => `blob:${(file as File).name}`,
    warn: (...args) => void warnings.push(args),
    revoke: () => {},
    warnings,
    ...overrides,
  };
}
const file = (name: string, size = 10) => new File([new Uint8Array(size)], name);

describe("resolvePreviewSource", () => {
  it("uses the admitted path in the program, and nothing when the path is refused", async () => {
    expect(await resolvePreviewSource(file("a.tif"), "/w/a.tif", deps())).toEqual({ url: "asset://localhost/w/a.tif", owned: false });
    const refused = deps({ allowPath: () => Promise.reject("The preview file has not been selected for this window") });
    expect(await resolvePreviewSource(file("a.png"), "/w/a.png", refused)).toBeNull();
  });

  it("plays large media from the media server as an address to give back, and nothing when it is refused", async () => {
    const allowPath = vi.fn();
    expect(await resolvePreviewSource(file("a.mp4"), "/w/a.mp4", deps({ allowPath }), true)).toEqual({ url: "http://127.0.0.1:4242/token-of/w/a.mp4", owned: true });
    expect(allowPath).not.toHaveBeenCalled();
    const refused = deps({ allowMedia: () => Promise.reject("The preview file has not been selected for this window") });
    expect(await resolvePreviewSource(file("a.mp4"), "/w/a.mp4", refused, true)).toBeNull();
    // Outside the program there is no server: the page file plays from its bytes.
    expect(await resolvePreviewSource(file("a.mp4"), "/w/a.mp4", deps({ native: false }), true)).toEqual({ url: "blob:a.mp4", owned: true });
  });

  it.each([
    ["http://127.0.0.1:4242/0123456789abcdef0123456789abcdef", true],
    ["blob:morvane://localhost/5e1f", false],
    ["asset://localhost/w/a.mp4", false],
    ["http://127.0.0.1.evil.org:80/x", false],
    ["https://example.org/a.mp4", false],
  ])("%s is a media server address: %s", (url, served) => {
    expect(isServedMedia(url)).toBe(served);
  });

  it("ignores a path outside the program and without a page file has nothing", async () => {
    const allowPath = vi.fn();
    expect(await resolvePreviewSource(file("a.png"), "/w/a.png", deps({ native: false, allowPath }))).toEqual({ url: "blob:a.png", owned: true });
    expect(allowPath).not.toHaveBeenCalled();
    expect(await resolvePreviewSource(null, null, deps())).toBeNull();
    expect(await resolvePreviewSource(new Blob(["x"]), null, deps())).toBeNull();
  });

  it.each([
    ["scan.TIFF", "blob:png-of-scan.TIFF"],
    ["scan.tif", "blob:png-of-scan.tif"],
    ["old.pcx", "blob:png-of-old.pcx"],
    ["art.Tga", "blob:png-of-art.Tga"],
    ["photo.png", "blob:photo.png"],
    ["tiff", "blob:tiff"],
    ["clip.tiff.mp4", "blob:clip.tiff.mp4"],
  ])("a page file %s shows %s", async (name, url) => {
    expect(await resolvePreviewSource(file(name), undefined, deps())).toEqual({ url, owned: true });
  });

  it("falls back to the file itself with the warning when decoding fails or the file is over the limit", async () => {
    const failing = deps({ decode: () => Promise.reject(new Error("engine broke")) });
    expect(await resolvePreviewSource(file("a.tga"), null, failing)).toEqual({ url: "blob:a.tga", owned: true });
    expect(failing.warnings).toEqual([[DECODE_WARNING, new Error("engine broke")]]);

    const decode = vi.fn(async () => "blob:never");
    const big = deps({ decode });
    expect(await resolvePreviewSource(file("a.tif", 1001), null, big)).toEqual({ url: "blob:a.tif", owned: true });
    expect(decode).not.toHaveBeenCalled();
    expect(big.warnings).toEqual([[DECODE_WARNING, new Error(MEMORY_LIMIT_SENTENCE)]]);
    // Exactly at the limit still decodes.
    expect(await resolvePreviewSource(file("b.tif", 1000), null, deps())).toEqual({ url: "blob:png-of-b.tif", owned: true });
  });
});
