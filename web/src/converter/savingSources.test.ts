// A save-dialog answer that names one of the conversion's sources never
// replaces it: the result goes beside it under a free name, through both
// dialogs that can answer a file (location first, and the Save button).
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setHost } from "./host";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";
import { chooseSaveLocationFirst, newSaveState, saveConversionOutputs, saveResults, type SaveState } from "./saving";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "sources");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const result = (content: string, filename = "song.mp3") => ({
  tempFilePath: channel.handlers.write_temp_file!({ fileBytes: [...Buffer.from(content)], extension: "mp3" }) as string,
  filename,
});
const source = (name: string, content = `source ${name}`) => {
  writeFileSync(join(dir, name), content);
  return join(dir, name);
};
// A large file backed by its path: with automatic saving off, the location is asked first.
const large = (name: string) => ({ name, size: 10, type: "", pathBacked: true, arrayBuffer: async () => new ArrayBuffer(0) });
const stateWith = (inputPaths: string[]): SaveState => ({ ...newSaveState(), inputPaths });

describe("the location asked before converting", () => {
  // The answer is the only source, the second of several, or a stranger.
  it.each([
    ["the only source", ["song.mp3"], 0, false],
    ["the second of three sources", ["a.mp3", "song.mp3", "c.mp3"], 1, false],
    ["a file that is no source", ["a.mp3"], -1, true],
  ])("answering %s", async (_name, names, answerIndex, replaceable) => {
    const paths = names.map((n) => source(n));
    const answer = answerIndex >= 0 ? paths[answerIndex]! : source("song.mp3", "someone's older export");
    setHost(nodeHost({ settings: { auto_save_on_convert: false }, dialogs: [answer] }));
    const location = await chooseSaveLocationFirst([large("song.wav")], "mp3", stateWith(paths), 1e9, () => {});
    expect(location).not.toBe("cancelled");
    const target = (location as Exclude<typeof location, "cancelled">).target;
    expect(target).toEqual({ kind: "file", path: answer, replaceable });

    const saved = await saveConversionOutputs(result("converted"), target!, () => {});
    const written = (saved as { tempFilePath: string }).tempFilePath;
    if (replaceable) {
      expect(written).toBe(answer);
    } else {
      expect(written).toBe(join(dir, "song (1).mp3"));
      expect(readFileSync(answer, "utf8")).toBe("source song.mp3");
    }
    expect(readFileSync(written, "utf8")).toBe("converted");
    for (const path of paths) if (path !== written) expect(readFileSync(path, "utf8")).toMatch(/^source /);
  });
});

describe("the Save button", () => {
  it.each([
    ["the only source", ["song.mp3"], 0],
    ["the last of three sources", ["a.mp3", "b.mp3", "song.mp3"], 2],
  ])("answering %s keeps the source and saves under a free name", async (_name, names, answerIndex) => {
    const paths = names.map((n) => source(n));
    const answer = paths[answerIndex]!;
    setHost(nodeHost({ dialogs: [answer] }));
    const state = stateWith(paths);
    const logs: string[] = [];
    expect(await saveResults([result("converted")], state, (l) => logs.push(l))).toEqual({ saved: true, message: null });
    expect(readFileSync(answer, "utf8")).toBe("source song.mp3");
    expect(readFileSync(join(dir, "song (1).mp3"), "utf8")).toBe("converted");
    expect(logs).toContain(`File saved successfully to: ${join(dir, "song (1).mp3")}`);
    // What a later Reveal shows is the file written, not the source.
    expect(state.lastSavedFile).toBe(join(dir, "song (1).mp3"));
    expect(readdirSync(dir).sort()).toEqual([...names, "song (1).mp3"].sort());
  });

  it("replaces a picked file that is no source", async () => {
    const sources = [source("a.mp3")];
    const picked = source("song.mp3", "an older export");
    setHost(nodeHost({ dialogs: [picked] }));
    const state = stateWith(sources);
    expect(await saveResults([result("converted")], state, () => {})).toEqual({ saved: true, message: null });
    expect(readFileSync(picked, "utf8")).toBe("converted");
    expect(readdirSync(dir).sort()).toEqual(["a.mp3", "song.mp3"]);
  });
});
