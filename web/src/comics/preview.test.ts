// The preview's own readers: the first page only, never past the limit.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { readBytes } from "../converter/files";
import { comicPreview } from "./preview";

const root = mkdtempSync(join(tmpdir(), "comics-preview-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));
let n = 0;
function made(files: Record<string, Uint8Array | string>, tool: "zip" | "tar"): Uint8Array {
  const dir = join(root, `d${n++}`);
  mkdirSync(dir);
  for (const [name, data] of Object.entries(files)) {
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), data);
  }
  const out = join(root, `o${n++}`);
  if (tool === "zip") execFileSync("zip", ["-q", "-r", `${out}.zip`, "."], { cwd: dir });
  // GNU tar lists the folder itself first: the preview must pass over it.
  else execFileSync("tar", ["--format", "ustar", "-cf", `${out}.zip`, "-C", dir, "."]);
  return new Uint8Array(readFileSync(`${out}.zip`));
}

describe("comicPreview", () => {
  it.each(["zip", "tar"] as const)("shows the first image in numeric order and counts the pages (%s)", async (tool) => {
    const bytes = made({ "x/p10.jpg": "ten", "x/p2.png": "two", "x/read.txt": "r", "x/p3.tif": "tif" }, tool);
    const preview = await comicPreview(bytes, tool === "zip" ? "CBZ" : "cbt", 1 << 20);
    expect(preview.pages).toBe(2);
    expect(preview.blob.type).toBe("image/png");
    expect(new TextDecoder().decode(await readBytes(preview.blob))).toBe("two");
  });

  it.each([
    ["a file over the limit", () => made({ "1.png": "x".repeat(100) }, "zip"), "cbz", 50, "Comic preview exceeds the memory limit."],
    ["a first page over the limit", () => made({ "1.png": new Uint8Array(4000) }, "zip"), "cbz", 3999, "Comic page exceeds the preview memory limit."],
    ["no page images", () => made({ "a.txt": "a" }, "zip"), "cbz", 1 << 20, "This comic contains no supported page images."],
    ["a RAR", () => new Uint8Array(10), "cbr", 1 << 20, "This comic format requires the desktop app."],
    ["a cut tar", () => made({ "1.png": new Uint8Array(4000) }, "tar").slice(0, 2048), "cbt", 1 << 20, "Incomplete comic archive."],
  ])("refuses %s", async (_name, make, ext, limit, message) => {
    await expect(comicPreview(make(), ext, limit)).rejects.toThrow(message);
  });
});
