import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { tmpdir } from "node:os";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";
import { setHost } from "./host";
import { pandocBundleDownload } from "../drivers/pandocBundle";
import { blobHolding } from "./heldBytes";
import { chooseSaveLocationFirst, commitPlace, describeError, newSaveState, saveBundleToTarget, saveConversionOutputs, saveResults, writeBlobInChunks, type SaveTarget } from "./saving";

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

describe("where each output is committed", () => {
  const chosen = "/picked/song.mp3";
  it.each<[string, SaveTarget, number, ReturnType<typeof commitPlace>]>([
    ["into a folder", { kind: "folder", folder: "/out" }, 2, { folder: "/out", fileName: "out.mp3" }],
    ["over the picked file", { kind: "file", path: chosen, replaceable: true }, 1, { replace: chosen }],
    ["beside a picked source under its name", { kind: "file", path: chosen, replaceable: false }, 1, { besideSource: chosen, fileName: "song.mp3" }],
    ["beside the picked file when there are several", { kind: "file", path: chosen, replaceable: true }, 3, { besideSource: chosen, fileName: "out.mp3" }],
  ])("%s", (_name, target, count, place) => expect(commitPlace(target, "out.mp3", count)).toEqual(place));
});

describe("automatic saving", () => {
  it("saves a batch into the source's folder under free names and never replaces the source", async () => {
    put("song.mp3", "source");
    put("song (1).mp3", "earlier");
    const target: SaveTarget = { kind: "folder", folder: dir };
    const [a, b] = [temp("one"), temp("two")];
    const saved = await Promise.all([saveConversionOutputs(a, target, () => {}), saveConversionOutputs(b, target, () => {})]);
    const names = saved.map((s) => (s as { filename: string }).filename);
    expect([...names].sort()).toEqual(["song (2).mp3", "song (3).mp3"]);
    expect(names.map((n) => readFileSync(join(dir, n), "utf8")).sort()).toEqual(["one", "two"]);
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("source");
    expect(readFileSync(join(dir, "song (1).mp3"), "utf8")).toBe("earlier");
    expect(existsSync(a.tempFilePath)).toBe(true); // the commit copies; the result stays for another Save
  });

  it("replaces only the file picked in the save dialog, never a source", async () => {
    put("song.mp3", "old");
    await saveConversionOutputs(temp("new"), { kind: "file", path: join(dir, "song.mp3"), replaceable: true }, () => {});
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("new");
    const saved = await saveConversionOutputs(temp("newer"), { kind: "file", path: join(dir, "song.mp3"), replaceable: false }, () => {});
    expect((saved as { filename: string }).filename).toBe("song (1).mp3");
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("new");
  });

  it("stages a page result in a temporary file that is gone afterwards", async () => {
    const saved = await saveConversionOutputs({ blob: new Blob(["page bytes"]), filename: "page.txt" }, { kind: "folder", folder: dir }, () => {});
    expect(readFileSync(join(dir, "page.txt"), "utf8")).toBe("page bytes");
    expect((saved as { tempFilePath: string }).tempFilePath).toBe(join(dir, "page.txt"));
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses an output without a file", async () => {
    await expect(saveConversionOutputs({ filename: "x.mp3" }, { kind: "folder", folder: dir }, () => {})).rejects.toThrow("Conversion did not return a file to save");
  });
});

describe("choosing the location first", () => {
  const file = (name: string, size = 10, pathBacked = false) => ({ name, size, type: "", pathBacked, arrayBuffer: async () => new ArrayBuffer(0) });

  it.each([
    [{ auto_save_on_convert: false }, [file("a.wav")]],
    [{ auto_save_on_convert: false, default_export_location: "/exports" }, [file("a.wav"), file("b.wav")]],
  ])("%j keeps the results temporary without a dialog", async (settings, files) => {
    const h = nodeHost({ settings });
    setHost(h);
    const logs: string[] = [];
    const location = await chooseSaveLocationFirst(files, "mp3", { ...newSaveState(), inputPaths: ["/src/a.x", "/src/b.x"] }, 1e9, (l) => logs.push(l));
    expect(location).toEqual({ target: null });
    expect(h.dialogLog).toEqual([]);
    expect(logs).toEqual([]);
  });

  // Automatic saving asks first, proposing the folder of the first input, the
  // last save folder, or the export folder, in the order of the preferences.
  it.each([
    ["one handed-over file", {}, [file("report.docx")], ["/in/report.docx"], "save", "/in/report.pdf", "pdf"],
    ["a file to epub3", {}, [file("book.md")], ["/in/book.md"], "save", "/in/book.epub", "epub3"],
    ["several files", {}, [file("a.wav"), file("b.wav")], ["/in/a.wav", "/in/b.wav"], "folder", "/in", "mp3"],
    ["the export folder when the last location is off", { use_last_opened_location: false, default_export_location: "/exports" }, [file("report.docx")], ["/in/report.docx"], "save", "/exports/report.pdf", "pdf"],
    ["the documents folder by default", { use_last_opened_location: false }, [file("a.wav"), file("b.wav")], ["/in/a.wav"], "folder", "/docs", "mp3"],
  ])("automatic saving with %s (%j) asks at its proposal and takes the answer", async (_name, settings, files, inputPaths, kind, defaultPath, format) => {
    const answer = kind === "save" ? "/picked/out.x" : "/picked";
    const h = nodeHost({ settings, dialogs: [answer], documentDir: "/docs" });
    setHost(h);
    const state = { ...newSaveState(), inputPaths };
    const location = await chooseSaveLocationFirst(files, format, state, 1e9, () => {});
    expect(h.dialogLog).toEqual([{ kind, options: expect.objectContaining({ defaultPath }) }]);
    expect(location).toEqual({ target: kind === "save" ? { kind: "file", path: answer, replaceable: true } : { kind: "folder", folder: answer } });
    expect(state).toMatchObject({ lastSaveFolder: kind === "save" ? "/picked" : answer, lastSavedFile: kind === "save" ? answer : null });
  });

  it("proposes the home folder when there is no documents folder", async () => {
    const h = nodeHost({ settings: { use_last_opened_location: false }, dialogs: ["/picked"] });
    setHost(h);
    await chooseSaveLocationFirst([file("a.wav"), file("b.wav")], "mp3", { ...newSaveState(), inputPaths: ["/in/a.wav"] }, 1e9, () => {});
    expect(h.dialogLog).toEqual([{ kind: "folder", options: expect.objectContaining({ defaultPath: tmpdir() }) }]);
  });

  it("reads the flag and every part of the proposal in one round before the dialog", async () => {
    // Each read waits until the round is let go: what the code asks before
    // any answer arrives is what it asks in its first round trip.
    const h = nodeHost({ settings: { use_last_opened_location: false }, dialogs: ["/picked/a.mp3"], documentDir: "/docs" });
    const asked: string[] = [];
    let release!: () => void;
    const round = new Promise<void>((r) => (release = r));
    const gated = <T,>(name: string, read: () => Promise<T>) => async () => {
      asked.push(name);
      await round;
      return read();
    };
    setHost({
      ...h,
      setting: async (key) => gated(key, () => h.setting(key))(),
      documentDir: gated("documents", h.documentDir),
      homeDir: gated("home", h.homeDir),
    });
    const location = chooseSaveLocationFirst([file("a.wav", 10, true)], "mp3", newSaveState(), 1e9, () => {});
    await new Promise((r) => setTimeout(r, 0));
    expect([...asked].sort()).toEqual(["auto_save_on_convert", "default_export_location", "documents", "home", "use_last_opened_location"]);
    release();
    expect(await location).toEqual({ target: { kind: "file", path: "/picked/a.mp3", replaceable: true } });
    expect(h.dialogLog).toEqual([{ kind: "save", options: expect.objectContaining({ defaultPath: "/docs/a.mp3" }) }]);
  });

  it.each([
    [{}, [file("a.docx")], "save", "Choose where to save converted file", "/src/a.pdf", "pdf"],
    [{}, [file("a.md")], "save", "Choose where to save converted file", "/src/a.epub", "epub3"],
    [{}, [file("a.wav"), file("b.wav")], "folder", "Choose where to save converted files", "/src", "mp3"],
    [{ auto_save_on_convert: false }, [file("a.wav", 10, true)], "save", "Choose where to save converted file", "/src/a.mp3", "mp3"],
  ])("%j for page files asks first, and a cancel starts nothing", async (settings, files, kind, title, defaultPath, format) => {
    const h = nodeHost({ settings, dialogs: [null] });
    setHost(h);
    // Files without source paths; the last save folder is proposed.
    const state = { ...newSaveState(), lastSaveFolder: "/src" };
    expect(await chooseSaveLocationFirst(files, format, state, 1e9, () => {})).toBe("cancelled");
    expect(h.dialogLog).toEqual([{ kind, options: expect.objectContaining({ title, defaultPath }) }]);
  });
});

describe("the Save button", () => {
  it("replaces the one file picked in the dialog", async () => {
    put("picked.mp3", "old");
    setHost(nodeHost({ dialogs: [join(dir, "picked.mp3")] }));
    const state = newSaveState();
    const logs: string[] = [];
    const result = temp("converted");
    expect(await saveResults([result], state, (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(readFileSync(join(dir, "picked.mp3"), "utf8")).toBe("converted");
    expect(logs).toEqual([`Copying from ${result.tempFilePath} to ${join(dir, "picked.mp3")}...`, `File saved successfully to: ${join(dir, "picked.mp3")}`]);
    expect(state).toMatchObject({ lastSaveFolder: dir, lastSavedFile: join(dir, "picked.mp3"), saved: true });
  });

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

describe("the Save button when the commit fails", () => {
  const refuse = () => {
    throw new Error("the disk said no");
  };

  it("copies one native result directly over the picked file", async () => {
    put("picked.mp3", "old");
    const result = temp("converted");
    channel.handlers.commit_conversion_output = refuse;
    setHost(nodeHost({ dialogs: [join(dir, "picked.mp3")] }));
    const logs: string[] = [];
    const state = newSaveState();
    expect(await saveResults([result], state, (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(readFileSync(join(dir, "picked.mp3"), "utf8")).toBe("converted");
    expect(logs.slice(1)).toEqual(["Error with file operation: the disk said no", "Trying direct copy method...", "File saved successfully using direct copy"]);
    expect(state).toMatchObject({ lastSavedFile: join(dir, "picked.mp3"), saved: true });
  });

  it("tells the user when a page result cannot be committed (nothing to copy from)", async () => {
    channel.handlers.commit_conversion_output = refuse;
    setHost(nodeHost({ dialogs: [join(dir, "page.txt")] }));
    const logs: string[] = [];
    const outcome = await saveResults([{ blob: new Blob(["x"]), filename: "page.txt" }], newSaveState(), (l) => logs.push(l));
    expect(outcome).toEqual({ saved: false, message: "Error saving file. Please try again." });
    expect(logs).toEqual(["Error saving page.txt: the disk said no"]);
    expect(existsSync(join(dir, "page.txt"))).toBe(false);
  });

  it("copies each of several native results under a name not taken yet", async () => {
    put("song.mp3", "mine");
    channel.handlers.commit_conversion_output_to_free_name = refuse;
    setHost(nodeHost({ dialogs: [dir] }));
    const logs: string[] = [];
    expect(await saveResults([temp("1"), temp("2")], newSaveState(), (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("mine");
    expect(readFileSync(join(dir, "song (1).mp3"), "utf8")).toBe("1");
    expect(readFileSync(join(dir, "song (2).mp3"), "utf8")).toBe("2");
    expect(logs).toEqual([
      "Trying direct copy for song.mp3...",
      `Saved: ${join(dir, "song (1).mp3")}`,
      "Trying direct copy for song.mp3...",
      `Saved: ${join(dir, "song (2).mp3")}`,
      `2 files saved successfully to: ${dir}`,
    ]);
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

  it("writes a converter's own bytes as they are, in the same chunks, without reading the blob back, once", async () => {
    const bytes = new Uint8Array(9 * 1024 * 1024 + 5).map((_, i) => i % 251);
    const blob = blobHolding(bytes, "application/pdf");
    const slice = vi.spyOn(Blob.prototype, "slice");
    const written: Uint8Array[] = [];
    const io = { writeFile: async (_p: string, b: Uint8Array) => void written.push(b), remove: async () => {} };
    try {
      await writeBlobInChunks(io, "/x", blob);
      expect(slice).not.toHaveBeenCalled();
      expect(written.map((b) => b.length)).toEqual([8 * 1024 * 1024, 1024 * 1024 + 5]);
      expect(written.every((b) => b.buffer === bytes.buffer)).toBe(true);
      expect(Buffer.concat(written).equals(Buffer.from(bytes))).toBe(true);
      // Taken once: a second save (the Save button) reads the blob as any other.
      written.length = 0;
      await writeBlobInChunks(io, "/x", blob);
      expect(slice).toHaveBeenCalledTimes(2);
      expect(Buffer.concat(written).equals(Buffer.from(bytes))).toBe(true);
    } finally {
      slice.mockRestore();
    }
  });

  it.each([
    [new TypeError("x"), "TypeError: x"],
    [new Error(""), "no message"],
    [{ code: 5 }, '{"code":5}'],
    ["plain", "plain"],
  ])("describes %j", (error, text) => expect(describeError(error)).toBe(text));
});

describe("documents with their pictures", () => {
  const bundle = (stem: string) =>
    pandocBundleDownload(
      [
        { ...temp(`![](${stem}-media-image1.png)`, "md"), filename: `${stem}.md`, bundleKind: "pandoc-resource-bundle", artifactRole: "primary", auxiliary: false, role: "primary" },
        { ...temp("PNG", "png"), filename: `${stem}-media-image1.png`, bundleKind: "pandoc-resource-bundle", artifactRole: "auxiliary", auxiliary: true, role: "resource", referencedBy: `${stem}.md` },
      ],
      `${stem}.md`,
    );
  const docx = { name: "report.docx", size: 10, type: "", pathBacked: true, arrayBuffer: async () => new ArrayBuffer(0) };

  it("asks for a folder, not a file, before converting one Word file to Markdown or reST", async () => {
    for (const format of ["md", "rst"]) {
      const h = nodeHost({ settings: { auto_save_on_convert: false }, dialogs: [null] });
      setHost(h);
      expect(await chooseSaveLocationFirst([docx], format, { ...newSaveState(), lastSaveFolder: "/src" }, 1e9, () => {})).toBe("cancelled");
      expect(h.dialogLog).toEqual([{ kind: "folder", options: { title: "Choose where to save the converted file and its resources", defaultPath: "/src" } }]);
    }
  });

  it("saves one bundle with the Save button into report-files when a name is taken", async () => {
    put("report.md", "mine");
    const h = nodeHost({ dialogs: [dir] });
    setHost(h);
    const state = newSaveState();
    const logs: string[] = [];
    expect(await saveResults([bundle("report")], state, (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(h.dialogLog[0]!.options).toMatchObject({ title: "Select folder to save the converted file and its resources" });
    const into = join(dir, "report-files");
    expect(readFileSync(join(into, "report.md"), "utf8")).toBe("![](report-media-image1.png)");
    expect(readFileSync(join(dir, "report.md"), "utf8")).toBe("mine");
    expect(logs).toEqual([`Saved 2 output files to: ${into}`]);
    expect(state).toMatchObject({ lastSaveFolder: into, lastSavedFile: null, saved: true });
  });

  it("saves several bundles, and bundles among other results, into the chosen folder", async () => {
    let h = nodeHost({ dialogs: [dir] });
    setHost(h);
    let state = newSaveState();
    await saveResults([bundle("a"), bundle("b")], state, () => {});
    expect(h.dialogLog[0]!.options).toMatchObject({ title: "Select folder to save converted files and their resources" });
    expect(state.lastSaveFolder).toBe(dir);
    expect(readdirSync(dir).sort()).toEqual(["a-media-image1.png", "a.md", "b-media-image1.png", "b.md"]);

    const mixed = join(dir, "mixed");
    mkdirSync(mixed);
    h = nodeHost({ dialogs: [mixed] });
    setHost(h);
    state = newSaveState();
    const logs: string[] = [];
    expect(await saveResults([bundle("c"), temp("tone")], state, (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(h.dialogLog[0]!.options).toMatchObject({ title: "Select folder to save converted files" });
    expect(readdirSync(mixed).sort()).toEqual(["c-media-image1.png", "c.md", "song.mp3"]);
    expect(logs).toEqual([`Saved 2 output files to: ${mixed}`, `Saved: ${join(mixed, "song.mp3")}`, `2 files saved successfully to: ${mixed}`]);
  });

  it("saves a bundle automatically into the chosen folder", async () => {
    const source = join(dir, "report.docx");
    put("report.docx", "docx");
    const logs: string[] = [];
    const saved = await saveBundleToTarget(bundle("report"), { kind: "folder", folder: dirname(source) }, (l) => logs.push(l));
    expect(saved.destinationDirectory).toBe(dir);
    expect(logs).toEqual([`Saved 2 output files to: ${dir}`]);
    expect(readdirSync(dir).sort()).toEqual(["report-media-image1.png", "report.docx", "report.md"]);
  });
});
