import { describe, expect, it } from "vitest";
import { parseSourceHeaders } from "../controls/sourceProbe";
import { applyCustomValue, applySetting, argsForRun, emptySettings, resizeSourceOf, settingOptions, shownOptions } from "./settingsArgs";

describe("converter settings", () => {
  it("the controls of WAV to MP3 write the driver's flags", () => {
    let state = applySetting(emptySettings(), "b:a", "96", "mp3");
    state = applySetting(state, "ar", "Custom", "mp3");
    expect(state.args).toEqual(["-b:a", "96k"]);
    state = applyCustomValue(state, "ar", "32000", "mp3");
    state = applySetting(state, "q:a", "4", "mp3"); // VBR replaces the bitrate
    expect(state.args).toEqual(["-ar", "32000", "-q:a", "4"]);
    expect(applySetting(state, "ar", "", "mp3").args).toEqual(["-q:a", "4"]);
  });

  it("a mixed selection shows only the options every input shares", () => {
    const single = settingOptions(["wav"], "mp3", []).map((o) => o.key);
    const mixed = settingOptions(["flac", "wav"], "mp3", []).map((o) => o.key);
    expect(single).toContain("b:a");
    expect(mixed.every((key) => single.includes(key))).toBe(true);
    expect(settingOptions([], "mp3", [])).toEqual([]);
  });

  it("options with a condition show only while it holds", () => {
    const options = [
      { key: "mode", type: "dropdown" as const, description: "", options: ["a", "b"], default: "a" },
      { key: "extra", type: "text" as const, description: "", showIf: { key: "mode", value: "b" } },
    ];
    expect(shownOptions(options, {}).map((o) => o.key)).toEqual(["mode"]);
    expect(shownOptions(options, { mode: "b" }).map((o) => o.key)).toEqual(["mode", "extra"]);
  });

  it("a run leaves out what the source gives anyway, and the resize editor learns the frame", () => {
    const probe = { ...parseSourceHeaders("  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo, s16, 1411 kb/s\n  Stream #0:1: Video: png, rgb24, 640x480\n"), encoderPixels: null };
    const options = settingOptions(["wav"], "mp3", ["-ar", "44100"], [probe]);
    expect(argsForRun(["-ar", "44100", "-ac", "1"], options)).toEqual(["-ac", "1"]);
    expect(resizeSourceOf([probe])).toEqual({ width: 640, height: 480 });
    expect(resizeSourceOf([])).toBeNull();
  });
});
