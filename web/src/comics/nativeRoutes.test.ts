// The dispatcher's side of the native comic routes: a CBR on disk is handed to
// convert_cbr_archive by path without passing the memory guard or being read
// into the page; a page file without a path stays guarded, and the owned copy
// written for it is removed. The native repacking itself is tested natively
// and in tests/e2e/comics.test.mjs.
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dispatchConversion, setMemoryLimitBytes } from "../converter/dispatcher";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { registerLocalDrivers } from "../drivers/register";

registerLocalDrivers();
// jsdom has no object URLs; the outputs' blobs are what these tests read.
URL.createObjectURL = () => "blob:morvane://localhost/comic";
let channel: TestChannel;
let seenInputs: string[];
let rendered: { width: number; height: number }[] = [];
beforeEach(() => {
  seenInputs = [];
  channel = installTestChannel({
    render_pdf_pages: () => rendered.map(({ width, height }, i) => ({
      tempFilePath: channel.handlers.write_temp_file!({ fileBytes: [0x89, 0x50, i], extension: "png" }) as string,
      width,
      height,
    })),
    convert_cbr_archive: (args) => {
      seenInputs.push(readdirSync(channel.tempDir).join(","));
      const out = channel.handlers.write_temp_file!({ fileBytes: [1, 2], extension: args.format }) as string;
      return { tempFilePath: out, pages: 3 };
    },
  });
});
afterEach(() => {
  setMemoryLimitBytes(100 * 1024 * 1024);
  channel.remove();
});

const cbrBytes = new Uint8Array(4096).fill(0x52);

describe("CBR to CBZ or CBT", () => {
  it.each(["cbz", "cbt"])("a CBR on disk larger than the memory limit goes to the native command by path (%s)", async (format) => {
    const path = join(channel.tempDir, "Big Book.cbr");
    writeFileSync(path, cbrBytes);
    setMemoryLimitBytes(1024);
    const lines: string[] = [];
    const out = await dispatchConversion({ name: "Big Book.cbr", path }, format, null, (l) => lines.push(l), [], path);
    expect(out).toMatchObject({ filename: `Big Book.${format}` });
    const call = channel.calls.find((c) => c.command === "convert_cbr_archive")!;
    expect(call.args).toMatchObject({ filePath: path, format });
    expect(lines).toContain("Converting CBR directly from disk, one page at a time...");
    expect(lines).toContain("Conversion complete! 3 pages");
    expect(lines.some((l) => l.startsWith("Reading comic from"))).toBe(false);
  });

  it("a page file without a path stays under the memory guard", async () => {
    setMemoryLimitBytes(1024);
    const file = new File([cbrBytes], "drop.cbr");
    await expect(dispatchConversion(file, "cbz", null, () => {}, [], null)).rejects.toThrow("exceeds the 0 MB limit in Settings");
    expect(channel.calls.map((c) => c.command)).not.toContain("convert_cbr_archive");
  });

  it("a page file within the limit is written as an owned .cbr and removed afterwards", async () => {
    const file = new File([cbrBytes], "drop.cbr");
    const out = (await dispatchConversion(file, "cbt", null, () => {}, [], null)) as { tempFilePath: string };
    const call = channel.calls.find((c) => c.command === "convert_cbr_archive")!;
    expect(String(call.args.filePath)).toMatch(/\.cbr$/);
    expect(seenInputs[0]).toContain(String(call.args.filePath).split("/").pop());
    expect(channel.liveTempFiles()).toEqual([out.tempFilePath]);
  });

  it("CBR to PDF is not streamed: it passes the guard like every in-page comic", async () => {
    const path = join(channel.tempDir, "b.cbr");
    writeFileSync(path, cbrBytes);
    setMemoryLimitBytes(1024);
    await expect(dispatchConversion({ name: "b.cbr", path }, "pdf", null, () => {}, [], path)).rejects.toThrow("exceeds the 0 MB limit in Settings");
  });
});

describe("PDF to comic through the native renderer", () => {
  const pdf = () => {
    const path = join(channel.tempDir, "Scan.pdf");
    writeFileSync(path, "%PDF-1.4\n");
    return path;
  };

  it("stores the rendered pages as 0001.png… and removes every rendered file", async () => {
    rendered = [{ width: 1190, height: 1684 }, { width: 10, height: 10_000_000 }];
    const path = pdf();
    const out = (await dispatchConversion({ name: "Scan.pdf", path }, "cbt", null, () => {}, [], path)) as { blob: Blob; filename: string };
    expect(out.filename).toBe("Scan.cbt");
    const { parseCbt } = await import("./readers");
    const { readBytes } = await import("../converter/files");
    const pages = parseCbt(await readBytes(out.blob));
    expect(pages.map((p) => [p.name, [...p.data]])).toEqual([["0001.png", [0x89, 0x50, 0]], ["0002.png", [0x89, 0x50, 1]]]);
    expect(channel.calls.find((c) => c.command === "render_pdf_pages")!.args).toMatchObject({ filePath: path, scale: 2 });
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses a page of more than 100,000,000 pixels and still removes every rendered file", async () => {
    rendered = [{ width: 10, height: 10 }, { width: 1, height: 100_000_001 }];
    const path = pdf();
    await expect(dispatchConversion({ name: "Scan.pdf", path }, "cbz", null, () => {}, [], path)).rejects.toThrow("PDF page is too large to render safely");
    expect(channel.liveTempFiles()).toEqual([]);
  });
});
