import { describe, expect, it } from "vitest";
import { fillPlaceholders } from "../i18n/translate";
import { formatQuickSize, quickJobSummary, quickProgressTitle } from "./messages";
import { readQuickConcurrency } from "./settings";
import type { PlannedAction, QuickItemResult, QuickJob } from "./types";

const t = (key: string, values?: Readonly<Record<string, unknown>>) => fillPlaceholders(key, values);
const job = (action: PlannedAction, files = ["/home/u/clip one.mp4"]): QuickJob => ({ id: "j", action, files });
const compress = job({ action: "compress", preset: "balanced" });
const convert = job({ action: "convert", format: "mp3" });
const done = (path: string, saved: string, sizes: QuickItemResult["sizes"] = null): QuickItemResult => ({
  path,
  status: "done",
  savedPaths: [saved],
  folder: null,
  sizes,
});
const small: QuickItemResult = { path: "/h/b.png", status: "already-small", sizes: { before: 10, after: 10 } };
const failed = (path: string, error: string): QuickItemResult => ({ path, status: "failed", error, missingTool: null });

describe("formatQuickSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1100, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [10 * 1048576 - 1, "10.0 MB"],
    [10 * 1048576, "10 MB"],
    [999.4 * 1048576, "999 MB"],
    [1000 * 1048576, "1.0 GB"],
    [2.5 * 1073741824, "2.5 GB"],
  ])("%d bytes is %s", (bytes, text) => expect(formatQuickSize(bytes)).toBe(text));
});

describe("quickProgressTitle", () => {
  it.each([
    [compress, "Compressing clip one.mp4…"],
    [job({ action: "compress", preset: "smallest" }, ["/a", "/b"]), "Compressing 2 files…"],
    [job({ action: "crop" }), "Cropping clip one.mp4…"],
    [job({ action: "trim" }, ["/a", "/b", "/c"]), "Trimming 3 files…"],
    [convert, "Converting clip one.mp4 to MP3…"],
    [job({ action: "convert", format: "png" }, ["C:\\x\\a.jpg", "/b.jpg"]), "Converting 2 files to PNG…"],
  ])("%#: %s", (j, title) => expect(quickProgressTitle(j, t)).toBe(title));
});

describe("quickJobSummary", () => {
  it("is null for a cancelled run", () => {
    expect(quickJobSummary(convert, { cancelled: true, results: [done("/a", "/a.mp3")] }, [], t)).toBeNull();
  });

  it.each([
    ["one converted", convert, [done("/h/a.mp4", "/h/a.mp3")], [], { alert: false, title: "Converted to MP3", body: "Saved a.mp3 next to the original", reveal: "/h/a.mp3" }],
    [
      "one compressed with sizes",
      compress,
      [done("/h/a.png", "/h/a (compressed).png", { before: 2048, after: 1024 })],
      [],
      { alert: false, title: "Compressed", body: "a (compressed).png: 2 KB → 1 KB", reveal: "/h/a (compressed).png" },
    ],
    [
      "several done, one small, one skipped (compress)",
      compress,
      [done("/h/a.png", "/h/a1.png"), done("/h/c.png", "/h/c1.png"), small],
      [{ path: "/h/x.txt" }],
      {
        alert: false,
        title: "Compressed",
        body: "Saved 2 files next to the originals\nAlready as small as it can get, so it was left as it is\nThis file can't be compressed yet",
        reveal: "/h/a1.png",
      },
    ],
    [
      "only small ones",
      compress,
      [small, { ...small, path: "/h/c.png" }],
      [],
      { alert: false, title: "Nothing to compress", body: "2 files were already as small as they can get, so they were left as they are", reveal: null },
    ],
    [
      "nothing but skipped files (convert)",
      convert,
      [],
      [{ path: "/a" }, { path: "/b" }],
      { alert: false, title: "Nothing to convert", body: "2 files can't be converted to this format", reveal: null },
    ],
    [
      "a folder result shows the folder",
      convert,
      [{ path: "/h/d.docx", status: "done", savedPaths: ["/h/d/d.html"], folder: "/h/d", sizes: null } as QuickItemResult],
      [{ path: "/h/z" }],
      { alert: false, title: "Converted to MP3", body: "Saved d next to the original\nThis file can't be converted to this format", reveal: "/h/d" },
    ],
  ])("%s", (_name, j, results, skipped, summary) => {
    expect(quickJobSummary(j, { cancelled: false, results }, skipped, t)).toEqual(summary);
  });

  it.each([
    [compress, [failed("/h/a.png", "boom")], "Couldn't compress this file"],
    [compress, [failed("/h/a.png", "boom"), failed("/h/b.png", "bang")], "2 files couldn't be compressed"],
    [job({ action: "trim" }), [failed("/h/a.png", "boom")], "Couldn't convert this file"],
    [convert, [failed("/h/a.png", "boom"), failed("/h/b.png", "x"), failed("/h/c.png", "y")], "3 files couldn't be converted"],
  ])("a failure makes an alert: %#", (j, results, title) => {
    const summary = quickJobSummary(j, { cancelled: false, results: [done("/h/ok.wav", "/h/ok.mp3"), ...results] }, [], t);
    expect(summary).toEqual({
      alert: true,
      title,
      body: "a.png: boom\nSaved ok.mp3 next to the original",
      failedFiles: results.map((r) => r.path),
    });
  });
});

describe("readQuickConcurrency", () => {
  it.each([
    [undefined, 3],
    [{ value: 0 }, 3],
    [{ value: "many" }, 3],
    [{ value: 5 }, 5],
    [{ value: -2 }, 1],
    [{ value: "2" }, 2],
  ])("stored %j gives %d", async (stored, expected) => {
    expect(await readQuickConcurrency({ get: async () => stored })).toBe(expected);
  });

  it("gives 1 when the store throws", async () => {
    expect(await readQuickConcurrency({ get: async () => Promise.reject("unreadable") })).toBe(1);
  });
});
