// The page's own rule beside the native one: a save-dialog answer that is one
// of the conversion's sources is never replaced, although natively the
// dialog's answer alone would allow it.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";
import { setHost } from "./host";
import { chooseSaveLocationFirst, newSaveState, saveConversionOutputs, saveResults } from "./saving";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "sources");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const result = (content: string) => ({
  tempFilePath: channel.handlers.write_temp_file!({ fileBytes: [...Buffer.from(content)], extension: "mp3" }) as string,
  filename: "song.mp3",
});

describe("a save-dialog answer that is a source", () => {
  it.each([
    ["the only source", ["song.mp3"], "song.mp3", ["song (1).mp3", "song.mp3"]],
    ["the second of several sources", ["a.wav", "song.mp3"], "song.mp3", ["a.wav", "song (1).mp3", "song.mp3"]],
  ])("the Save button keeps %s and saves beside it", async (_name, sources, answer, names) => {
    for (const s of sources) writeFileSync(join(dir, s), `source ${s}`);
    setHost(nodeHost({ dialogs: [join(dir, answer)] }));
    const state = { ...newSaveState(), inputPaths: sources.map((s) => join(dir, s)) };
    expect(await saveResults([result("converted")], state, () => {})).toEqual({ saved: true, message: null });
    expect(readFileSync(join(dir, answer), "utf8")).toBe(`source ${answer}`);
    expect(readdirSync(dir).sort()).toEqual(names);
    expect(readFileSync(join(dir, "song (1).mp3"), "utf8")).toBe("converted");
    expect(state.lastSavedFile).toBe(join(dir, "song (1).mp3"));
  });

  it("a file that is not a source is replaced by the same Save", async () => {
    writeFileSync(join(dir, "song.mp3"), "old");
    setHost(nodeHost({ dialogs: [join(dir, "song.mp3")] }));
    const state = { ...newSaveState(), inputPaths: [join(dir, "other.wav")] };
    expect(await saveResults([result("converted")], state, () => {})).toEqual({ saved: true, message: null });
    expect(readFileSync(join(dir, "song.mp3"), "utf8")).toBe("converted");
  });

  it("choosing the location first marks a source answer as not replaceable, and the commit keeps it", async () => {
    const source = join(dir, "big.mp3");
    writeFileSync(source, "source");
    const large = [{ name: "big.mp3", size: 10, type: "", pathBacked: true, arrayBuffer: async () => new ArrayBuffer(0) }];
    const state = { ...newSaveState(), inputPaths: [source] };
    const settings = { auto_save_on_convert: false };
    setHost(nodeHost({ settings, dialogs: [source] }));
    const location = await chooseSaveLocationFirst(large, "mp3", state, 1e9, () => {});
    const target = location !== "cancelled" ? location.targetFor(source) : null;
    expect(target).toEqual({ kind: "file", path: source, replaceable: false });
    const saved = await saveConversionOutputs(result("converted"), target!, () => {});
    expect((saved as { filename: string }).filename).toBe("big (1).mp3");
    expect(readFileSync(source, "utf8")).toBe("source");

    setHost(nodeHost({ settings, dialogs: [join(dir, "fresh.mp3")] }));
    const elsewhere = await chooseSaveLocationFirst(large, "mp3", state, 1e9, () => {});
    expect(elsewhere !== "cancelled" && elsewhere.targetFor(source)).toEqual({ kind: "file", path: join(dir, "fresh.mp3"), replaceable: true });
  });
});
