import { describe, expect, it } from "vitest";
import { translateText, type TranslationValues } from "../i18n/translate";
import { nextContext } from "./payload";
import { settingsTitle } from "./settingsTitle";

const english = (key: string, values?: TranslationValues) => translateText("en", key, values);
const german = (key: string, values?: TranslationValues) => translateText("de", key, values);

describe("settingsTitle", () => {
  it.each([
    ["one file", { inputFormat: "wav", outputFormat: "mp3", fileCount: 1 }, "Settings for WAV to MP3"],
    ["png and PNG are one format", { inputFormats: ["png", "PNG"], outputFormat: "jpg", fileCount: 1 }, "Settings for PNG to JPG"],
    ["three files of one format", { inputFormats: ["wav"], outputFormat: "mp3", fileCount: 3 }, "Settings for WAV files to MP3"],
    ["two formats of one category", { inputFormats: ["wav", "flac"], outputFormat: "mp3", fileCount: 2 }, "Settings for audio files to MP3"],
    // gif is an image and a video format: images are tried first.
    ["the first category that holds them all", { inputFormats: ["gif", "png"], outputFormat: "webp" }, "Settings for images to WEBP"],
    ["videos when images do not hold them all", { inputFormats: ["gif", "mp4"], outputFormat: "webm" }, "Settings for videos to WEBM"],
    ["no category holds png and mp3", { inputFormats: ["png", "mp3"], outputFormat: "pdf" }, "Settings for mixed files to PDF"],
    ["an empty list falls back to inputFormat", { inputFormats: [], inputFormat: "SRT", outputFormat: "vtt" }, "Settings for SRT to VTT"],
    ["empty entries are dropped", { inputFormats: ["", "eml"], outputFormat: "pdf" }, "Settings for EML to PDF"],
    ["no output format", { inputFormat: "wav", outputFormat: "" }, "Settings"],
    ["no input format", { inputFormats: [""], outputFormat: "mp3" }, "Settings"],
  ])("%s", (_name, props, want) => {
    expect(settingsTitle(props, english)).toBe(want);
  });

  it("translates its texts, the formats staying upper case", () => {
    const title = settingsTitle({ inputFormats: ["wav"], outputFormat: "mp3", fileCount: 2 }, german);
    expect(title).not.toContain("Settings for");
    expect(title).toContain("WAV");
    expect(title).toContain("MP3");
  });
});

describe("nextContext", () => {
  it("keeps the id while the properties' text is the same and makes a new one when it changes", () => {
    let n = 0;
    const id = () => `id-${++n}`;
    const first = nextContext(null, { inputFormat: "wav", outputFormat: "mp3" }, id);
    expect(nextContext(first, { inputFormat: "wav", outputFormat: "mp3" }, id)).toBe(first);
    const changed = nextContext(first, { inputFormat: "wav", outputFormat: "ogg" }, id);
    expect(changed.id).toBe("id-2");
    expect(nextContext(changed, { inputFormat: "wav", outputFormat: "mp3" }, id).id).toBe("id-3");
  });

  it("keeps the id when facts about the same files arrive, and makes a new one for other files", () => {
    let n = 0;
    const id = () => `id-${++n}`;
    const identity = { inputFormat: "wav", inputFormats: ["wav"], outputFormat: "mp3", fileCount: 1, sourcePaths: ["/a/voice.wav"] };
    const first = nextContext(null, identity, id);
    // The props the window also gets: a probe's facts, the frame size, a crop or trim.
    const withFacts = { ...identity, sourceMetadata: [{ values: { ar: "44100" } }], sourceSize: { width: 2, height: 2 }, trimSettings: { start: 1, duration: 2 } };
    expect(nextContext(first, withFacts, id)).toBe(first);
    expect(nextContext(first, { ...identity, sourcePaths: ["/a/other.wav"] }, id).id).toBe("id-2");
    expect(nextContext(first, { ...identity, fileCount: 2, inputFormats: ["wav"] }, id).id).toBe("id-3");
  });
});
