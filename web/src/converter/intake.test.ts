import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";
import { dedupeFileNames, dropFilter, formatFileSize, PathBackedFile, pathsToFiles } from "./intake";

let channel: TestChannel;
beforeEach(() => (channel = installTestChannel()));
afterEach(() => channel.remove());

const deps = { readWithinLimit: async () => new Uint8Array() };
const page = (name: string) => new File(["x"], name);

describe("file intake", () => {
  it("loads files until the budget is spent and keeps the rest path-backed", async () => {
    const MB = 1048576;
    const paths = [60, 50, 10].map((mb, i) => {
      const path = join(channel.tempDir, `f${i}.bin`);
      writeFileSync(path, Buffer.alloc(mb * MB));
      return path;
    });
    const files = await pathsToFiles([...paths, join(channel.tempDir, "missing.bin")], 100, deps);
    expect(files.map((f) => f instanceof PathBackedFile)).toEqual([false, true, false, true]);
    expect(files[1]!.originalPath).toBe(paths[1]);
    expect(files[1]!.size).toBe(50 * MB);
  }, 120_000);

  it("counts the same drop within a second once", () => {
    let now = 0;
    const accept = dropFilter(1000, () => now);
    expect(accept(["/a", "/b"])).toBe(true);
    now = 500;
    expect(accept(["/b", "/a"])).toBe(false);
    now = 2000;
    expect(accept(["/a", "/b"])).toBe(true);
  });

  it.each([
    [["photo.jpg", "photo-1.jpg"], ["photo (2).jpg", "photo-1.jpg"]],
    [["a.png", "a.png"], ["a.png", "a (2).png"]],
    [["a.wav", "a.flac", "b.wav"], ["a.wav", "a (2).flac", "b.wav"]],
    [["long_names.cbt", "long_names_gz.cbt", "long_names.old.cbt"], ["long_names.cbt", "long_names_gz.cbt", "long_names.old.cbt"]],
    [["Scan.pdf", "scan-2.pdf", "scan_2.pdf"], ["Scan (2).pdf", "scan-2.pdf", "scan_2.pdf"]],
  ])("dedupes %j", (names, expected) => expect(dedupeFileNames(names.map(page)).map((f) => f.name)).toEqual(expected));

  it("keeps a path-backed file's path when renaming", () => {
    const files = [new PathBackedFile("/x/a.wav", "a.wav", 1, 0, deps.readWithinLimit), new PathBackedFile("/y/a.wav", "a.wav", 1, 0, deps.readWithinLimit)];
    const [, second] = dedupeFileNames(files);
    expect(second).toMatchObject({ name: "a (2).wav", originalPath: "/y/a.wav", pathBacked: true });
  });

  it.each([
    [0, "0 B"],
    [1536, "1.5 KB"],
    [1048576, "1 MB"],
  ])("formats %i bytes as %s", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});
