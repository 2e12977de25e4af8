import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../bridge";
import { runFfmpeg } from "../drivers/ffmpegRun.testkit";
import { convertOne } from "./dispatcher";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";
import { ResultFiles } from "./resultFiles";
import { saveConversionOutputs } from "./saving";
import { beginConversionSession, activeSession } from "./session";

let channel: TestChannel;
let dir: string;
let warnings: string[];
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "src");
  mkdirSync(dir);
  warnings = [];
});
afterEach(async () => {
  await activeSession()?.finish().catch(() => {});
  channel.remove();
});

const owned = (extension = "mp3") => invoke<string>("write_temp_file", { fileBytes: [1, 2, 3], extension });
const tone = (name: string) => {
  const wav = join(dir, name);
  expect(runFfmpeg(["-f", "lavfi", "-i", "sine=d=0.5", wav]).status).toBe(0);
  return wav;
};

describe("ResultFiles", () => {
  it("removes what a result may no longer be saved from, and keeps what it may", async () => {
    const files = new ResultFiles((l) => warnings.push(l));
    const [a, b, c] = [await owned(), await owned(), await owned("wav")];
    const first = files.hold([{ tempFilePath: a, filename: "a.mp3" }, { tempFilePath: b, filename: "b.mp3" }]);
    files.hold([{ tempFilePath: c, filename: "c.wav" }]);
    expect(files.size).toBe(3);
    await files.release([first[0]!]); // a was saved elsewhere
    expect([existsSync(a), existsSync(b), existsSync(c)]).toEqual([false, true, true]);
    await files.releaseAll(); // the results were cleared
    expect(channel.liveTempFiles()).toEqual([]);
    expect(files.size).toBe(0);
    await files.releaseAll();
    expect(channel.calls.filter((x) => x.command === "remove_owned_temp_file")).toHaveLength(3);
    expect(warnings).toEqual([]);
  });

  it("leaves alone what it does not hold, and a committed copy where it was committed", async () => {
    const files = new ResultFiles((l) => warnings.push(l));
    const wav = tone("voice.wav");
    const result = await convertOne({ file: { name: "voice.wav", path: wav }, selectedFormat: "mp3", args: [], local: true, originalFilePath: wav, onLog: () => {} });
    const fresh = result.output as { tempFilePath: string; filename: string };
    const staged = files.hold([fresh]);
    const saved = (await saveConversionOutputs(fresh, { kind: "folder", folder: dir }, () => {})) as { tempFilePath: string };
    await files.release(staged);
    await files.release([saved.tempFilePath, wav]); // not held: nothing happens to them
    await files.releaseAll();
    expect(existsSync(fresh.tempFilePath)).toBe(false);
    expect(saved.tempFilePath).toBe(join(dir, "voice.mp3"));
    expect(readFileSync(saved.tempFilePath).length).toBeGreaterThan(1000);
    expect(existsSync(wav)).toBe(true);
    expect(channel.calls.filter((x) => x.command === "remove_owned_temp_file").map((x) => x.args.filePath)).toEqual([fresh.tempFilePath]);
  });

  it("revokes held blob URLs, and warns without failing when a removal is refused", async () => {
    const revoked: string[] = [];
    const files = new ResultFiles({
      remove: (path) => (path.endsWith("refused") ? Promise.reject("Refusing to remove a file not owned by the converter: x") : Promise.resolve(true)),
      revoke: (url) => revoked.push(url),
      warn: (line) => warnings.push(line),
    });
    files.hold([{ url: "blob:morvane://localhost/1", filename: "a.png" }, { tempFilePath: "/t/refused", filename: "b.png" }]);
    await expect(files.releaseAll()).resolves.toBeUndefined();
    expect(revoked).toEqual(["blob:morvane://localhost/1"]);
    expect(warnings).toEqual(["Warning: Could not remove the temporary result /t/refused: Refusing to remove a file not owned by the converter: x"]);
  });
});

describe("convertOne and a cancel", () => {
  it("removes the output of a run that ended just as the conversion was cancelled", async () => {
    const session = await beginConversionSession(true);
    let made = "";
    const done = convertOne({
      file: { name: "a.wav", path: "/x/a.wav" },
      selectedFormat: "mp3",
      args: [],
      local: true,
      originalFilePath: "/x/a.wav",
      onLog: () => {},
      convert: async () => {
        made = await owned();
        await session.cancel();
        return { tempFilePath: made, filename: "a.mp3" };
      },
    });
    await expect(done).rejects.toMatchObject({ name: "AbortError" });
    expect(made).not.toBe("");
    expect(existsSync(made)).toBe(false);
  });
});
