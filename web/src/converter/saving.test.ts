import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";
import { setHost } from "./host";
import { beginSavePlan, chooseSaveLocationFirst, clashFreePath, describeError, newSaveState, saveConversionOutputs, saveResults, writeBlobInChunks } from "./saving";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "out");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const temp = (content: string, ext = "mp3") => {
  const path = channel.handlers.write_temp_file!({ fileBytes: [...Buffer.from(content)], extension: ext }) as string;
  return { tempFilePath: path, filename: `song.${ext}` };
};
const put = (name: string, content = "old") => writeFileSync(join(dir, name), content);

describe("clash-free names", () => {
  it("skips report.pdf and report (1).pdf", async () => {
    put("report.pdf");
    put("report (1).pdf");
    expect(await clashFreePath(dir, "report.pdf")).toBe(join(dir, "report (2).pdf"));
    expect(await clashFreePath(dir, "notes")).toBe(join(dir, "notes"));
  });
});

describe("automatic saving", () => {
  it("a batch into the sources' folder never replaces a file, even a same-format source", async () => {
    put("song.mp3", "source");
    beginSavePlan(null, [join(dir, "song.mp3")]);
    const [a, b] = [temp("one"), temp("two")];
    // Two outputs of one batch group saved side by side must not take the same free name.
    const saved = await Promise.all([saveConversionOutputs(a, dir, () => {}), saveConversionOutputs(b, dir, () => {})]);
    expect(saved.map((s) => (s as { filename: string }).filename).sort()).toEqual(["song (1).mp3", "song (2).mp3"]);
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("source");
    expect(existsSync(a.tempFilePath)).toBe(true);
  });

  it("replaces only the file picked in the save dialog, never a source", async () => {
    put("song.mp3", "old");
    beginSavePlan(join(dir, "song.mp3"), []);
    await saveConversionOutputs(temp("new"), join(dir, "song.mp3"), () => {});
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("new");

    beginSavePlan(join(dir, "song.mp3"), [join(dir, "song.mp3")]);
    const saved = await saveConversionOutputs(temp("newer"), join(dir, "song.mp3"), () => {});
    expect((saved as { filename: string }).filename).toBe("song (1).mp3");
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("new");
  });

  it("several outputs for one chosen file go beside it under free names", async () => {
    put("song.mp3");
    beginSavePlan(join(dir, "song.mp3"), []);
    const saved = (await saveConversionOutputs([temp("1"), { ...temp("2"), filename: "song-2.mp3" }], join(dir, "song.mp3"), () => {})) as { filename: string }[];
    expect(saved.map((s) => s.filename)).toEqual(["song (1).mp3", "song-2.mp3"]);
  });

  it("refuses an output without a file", async () => {
    await expect(saveConversionOutputs({ filename: "x.mp3" }, dir, () => {})).rejects.toThrow("Conversion did not return a file to save");
  });
});

describe("choosing the location first", () => {
  const file = (name: string, size = 10, pathBacked = false) => ({ name, size, type: "", pathBacked, arrayBuffer: async () => new ArrayBuffer(0) });

  it.each([
    [{}, [file("a.docx")], "save", "Choose where to save converted file", "/src/a.pdf", "pdf"],
    [{}, [file("a.md")], "save", "Choose where to save converted file", "/src/a.epub", "epub3"],
    [{}, [file("a.wav"), file("b.wav")], "folder", "Choose where to save converted files", "/src", "mp3"],
    [{ auto_save_on_convert: false }, [file("a.wav", 10, true)], "save", "Choose where to save converted file", "/src/a.mp3", "mp3"],
  ])("%j asks with a %s dialog", async (settings, files, kind, title, defaultPath, format) => {
    const h = nodeHost({ settings, dialogs: [null] });
    setHost(h);
    const state = { ...newSaveState(), inputPaths: ["/src/a.x"] };
    expect(await chooseSaveLocationFirst(files, format, state, 1e9, () => {})).toBe("cancelled");
    expect(h.dialogLog).toEqual([{ kind, options: expect.objectContaining({ title, defaultPath }) }]);
  });

  it("asks nothing with automatic saving off and small files", async () => {
    const h = nodeHost({ settings: { auto_save_on_convert: false } });
    setHost(h);
    expect(await chooseSaveLocationFirst([file("a.wav")], "mp3", newSaveState(), 1e9, () => {})).toEqual({ destination: null, chosenFile: null });
    expect(h.dialogLog).toEqual([]);
  });
});

describe("the Save button", () => {
  it("saves several results into a folder under free names and reports failures", async () => {
    put("song.mp3");
    setHost(nodeHost({ dialogs: [dir] }));
    const logs: string[] = [];
    const outcome = await saveResults([temp("1"), temp("2"), { filename: "broken.mp3" }], newSaveState(), (l) => logs.push(l));
    expect(outcome).toEqual({ saved: false, message: "1 files failed to save. Check the log for details." });
    expect(readFileSync(join(dir, "song (1).mp3"), "utf8")).toBe("1");
    expect(readFileSync(join(dir, "song (2).mp3"), "utf8")).toBe("2");
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("old");
    expect(logs).toContain(`2 files saved successfully to: ${dir}`);
  });
});

describe("chunked writes and error text", () => {
  it("writes 20 MiB as 8, 8 and 4 MiB, and removes the file when a later slice fails", async () => {
    const sizes: number[] = [];
    const removed: string[] = [];
    const blob = new Blob([new Uint8Array(20 * 1024 * 1024)]);
    await writeBlobInChunks({ writeFile: async (_p, b) => void sizes.push(b.length), remove: async () => {} }, "/x", blob);
    expect(sizes).toEqual([8, 8, 4].map((m) => m * 1024 * 1024));
    let calls = 0;
    const failing = {
      writeFile: async () => {
        if (++calls === 2) throw new Error("disk full");
      },
      remove: async (p: string) => void removed.push(p),
    };
    await expect(writeBlobInChunks(failing, "/x", blob)).rejects.toThrow("disk full");
    expect(removed).toEqual(["/x"]);
  });

  it.each([
    [new TypeError("x"), "TypeError: x"],
    [new Error(""), "no message"],
    [{ code: 5 }, '{"code":5}'],
    ["plain", "plain"],
  ])("describes %j", (error, text) => expect(describeError(error)).toBe(text));
});
