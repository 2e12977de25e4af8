// Entries of archives that the real zip program wrote, stored and deflated,
// read whole and under a size check.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, describe, expect, it } from "vitest";
import { inflateEntry } from "./inflateEntry";

const root = mkdtempSync(join(tmpdir(), "inflate-entry-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

// 3 MiB that deflate does shrink, so both methods carry many 16 KiB chunks.
const page = new Uint8Array(3 * 1024 * 1024 + 17).map((_, i) => (i * 7) % 13);
writeFileSync(join(root, "page.png"), page);

function zipped(level: "-0" | "-6"): Uint8Array {
  const out = join(root, `book${level}.zip`);
  execFileSync("zip", ["-q", level, out, "page.png"], { cwd: root });
  return new Uint8Array(readFileSync(out));
}

async function read(bytes: Uint8Array, check: (chunk: Uint8Array, size: number) => void = () => {}) {
  const zip = await JSZip.loadAsync(bytes);
  return inflateEntry(zip.files["page.png"]!, check);
}

describe("inflateEntry", () => {
  it.each([
    ["stored", "-0", 1],
    ["deflated", "-6", 2],
  ] as const)("a %s entry comes out byte for byte, checked chunk by chunk", async (_, level, atLeast) => {
    const archive = zipped(level);
    const sizes: number[] = [];
    const data = await read(archive, (_chunk, size) => void sizes.push(size));
    expect(Buffer.from(data).equals(Buffer.from(page))).toBe(true);
    expect(sizes.length).toBeGreaterThanOrEqual(atLeast);
    expect(sizes.at(-1)).toBe(page.byteLength);
    // The page owns its bytes: no view into the whole archive.
    expect(data.buffer.byteLength).toBe(page.byteLength);
  });

  it("a stored entry is one chunk, not JSZip's 16 KiB pieces", async () => {
    const sizes: number[] = [];
    await read(zipped("-0"), (_chunk, size) => void sizes.push(size));
    expect(sizes).toEqual([page.byteLength]);
  });

  it("a check that throws stops a stored entry before any copy, as it stops a deflated one", async () => {
    for (const level of ["-0", "-6"] as const) {
      const refuse = (_chunk: Uint8Array, size: number) => {
        if (size > 1024 * 1024) throw new Error("too big");
      };
      await expect(read(zipped(level), refuse)).rejects.toThrow("too big");
    }
  });

  it("a stored entry whose directory states another size fails as JSZip's reader fails it", async () => {
    const archive = zipped("-0");
    // The central directory's uncompressed size, one byte more.
    const at = Buffer.from(archive).indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02])) + 24;
    const view = new DataView(archive.buffer, archive.byteOffset);
    view.setUint32(at, view.getUint32(at, true) + 1, true);
    await expect(read(archive)).rejects.toThrow("size mismatch");
  });
});
