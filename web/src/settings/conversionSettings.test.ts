import { describe, expect, it } from "vitest";
import {
  clearAll,
  cropEdit,
  defaultsCheck,
  effectiveSettings,
  externalEdit,
  getSettingsToolLabel,
  initialConversionSettings,
  reportFor,
  settingEdit,
  trimEdit,
  withCropFilter,
  withoutCropFilter,
  withScenarioDefaults,
  type ConversionSettingsState,
  type SettingsContext,
} from "./conversionSettings";

const pair = (input: string, output: string, extra: Partial<SettingsContext> = {}): SettingsContext => ({
  inputFormat: input,
  inputFormats: [input],
  outputFormat: output,
  fileType: null,
  media: [],
  ...extra,
});
const edits = (ctx: SettingsContext, ...steps: [string, unknown][]): ConversionSettingsState =>
  steps.reduce((state, [key, value]) => settingEdit(state, ctx, key, value), initialConversionSettings());

describe("defaults check", () => {
  it.each([
    // [current, defaults, expected]
    ["the defaults' pairs are appended when absent", [], ["-ss", "0", "-frames:v", "1"], ["-ss", "0", "-frames:v", "1"]],
    ["a flag present with another value keeps it and gets no bare value", ["-ss", "5"], ["-ss", "0", "-frames:v", "1"], ["-ss", "5", "-frames:v", "1"]],
    ["another scenario's flag goes with its value", ["-ss", "0", "-frames:v", "1", "-b:v", "9k"], ["-frames:v", "1", "-update", "1"], ["-frames:v", "1", "-b:v", "9k", "-update", "1"]],
    ["a user's own option stays; a scenario's flag the defaults lack goes even when typed", ["-ac", "1", "-r", "12"], [], ["-ac", "1"]],
  ])("%s", (_name, current, defaults, expected) => {
    expect(withScenarioDefaults(current, defaults)).toEqual(expected);
  });

  it("takes the defaults once, then keeps the user's text within the same category and options", () => {
    const jpg = pair("mp4", "jpg");
    let state = defaultsCheck(initialConversionSettings(), jpg);
    expect(state.argsString).toBe("-ss 0 -frames:v 1");
    expect(state.settings).toEqual({ "frames:v": 1, ss: "0" });
    state = settingEdit(state, jpg, "ss", "5");
    expect(state.argsString).toBe("-frames:v 1 -ss 5");
    // mp4 -> png has the same defaults, category and options: nothing is appended.
    const again = defaultsCheck(state, pair("mp4", "png"));
    expect(again.argsString).toBe("-frames:v 1 -ss 5");
    expect(again.reports).toBe(state.reports);
    // gif -> png: same category and options, other scenario flags.
    const gif = defaultsCheck(again, pair("gif", "png"));
    expect(gif.argsString).toBe("-frames:v 1 -update 1");
    expect(gif.settings).toEqual({ "frames:v": 1 });
    expect(gif.reports).toBe(again.reports + 1);
  });

  it("a change of category empties the settings and applies the new defaults", () => {
    let state = defaultsCheck(initialConversionSettings(), pair("mp4", "webm"));
    state = settingEdit(state, pair("mp4", "webm"), "r", 24);
    expect(state.argsString).toBe("-r 24");
    state = defaultsCheck(state, pair("mp4", "jpg"));
    expect(state.argsString).toBe("-ss 0 -frames:v 1");
    state = defaultsCheck(settingEdit(state, pair("mp4", "jpg"), "resize", "50%"), pair("wav", "mp3"));
    expect([state.argsString, state.settings]).toEqual(["", {}]);
  });

  it("a batch starts empty and is emptied again only when its formats or target change", () => {
    const batch = pair("mp4", "webm", { inputFormats: ["mp4", "mov"] });
    let state = settingEdit(defaultsCheck(initialConversionSettings(), batch), batch, "r", 30);
    expect(state.argsString).toBe("-r 30");
    expect(defaultsCheck(state, batch).argsString).toBe("-r 30");
    state = defaultsCheck(state, { ...batch, inputFormats: ["mp4", "mkv"] });
    expect([state.argsString, state.settings]).toEqual(["", {}]);
  });

  it("forgets what it remembered without an input or an output", () => {
    const state = defaultsCheck(defaultsCheck(initialConversionSettings(), pair("mp4", "jpg")), pair("mp4", ""));
    expect([state.rememberedCategory, state.rememberedSignature]).toEqual([null, null]);
  });
});

describe("setting edits", () => {
  it("crf and b:v exclude each other in the settings and the arguments", () => {
    const webm = pair("mp4", "webm");
    const crf = edits(webm, ["b:v", 3000], ["crf", 30]);
    expect(crf.settings).not.toHaveProperty("b:v");
    expect(crf.argsString).toBe("-crf 30");
    const bitrate = edits(webm, ["crf", 30], ["b:v", 3000]);
    expect(bitrate.settings).not.toHaveProperty("crf");
    expect(bitrate.argsString).toBe("-b:v 3000k");
  });

  it("crf 0 on a CRF-driven output writes the control's lossless arguments", () => {
    const webm = pair("mp4", "webm");
    expect(edits(webm, ["c:v", "libvpx-vp9"], ["crf", 30], ["crf", 0]).argsString).toBe("-c:v libvpx-vp9 -lossless 1");
    // VP8's lowest CRF is 4: the control's own bottom, not a plain 0.
    expect(edits(webm, ["crf", 0]).argsString).toBe("-crf 4");
  });

  it("a new codec drops a pixel format and a preset it does not take", () => {
    const media = [{ values: {}, audioPrecision: null, diagnostic: "", encoderPixels: { libx264: ["yuv420p"], libx265: ["yuv420p", "yuv444p10le"], mpeg4: ["yuv420p"] } }];
    const mp4 = pair("mov", "mp4", { fileType: "video", media });
    const hevc = edits(mp4, ["c:v", "libx265"], ["pix_fmt", "yuv444p10le"], ["preset", "slow"]);
    expect(hevc.argsString).toBe("-c:v libx265 -pix_fmt yuv444p10le -preset slow");
    // H.264 is what automatic gives for MP4 here, so choosing it leaves the codec automatic.
    expect(settingEdit(hevc, mp4, "c:v", "libx264").argsString).toBe("-preset slow");
    const plain = settingEdit(hevc, mp4, "c:v", "mpeg4");
    expect([plain.argsString, plain.settings.pix_fmt, plain.settings.preset]).toEqual(["-c:v mpeg4", "", ""]);
  });

  it("Custom removes the flag until the free value arrives", () => {
    const video = pair("mp4", "webm");
    const custom = edits(video, ["aspect", "16:9"], ["r", 24], ["aspect", "Custom"]);
    expect(custom.argsString).toBe("-r 24");
    expect(settingEdit(custom, video, "aspect_custom", "7:3").argsString).toBe("-r 24 -aspect 7:3");
  });

  it("a tracing preset replaces every setting", () => {
    const state = edits(pair("png", "svg"), ["compression", 30], ["tracekit_filter_speckle", 2], ["tracekit_preset", "bw"]);
    expect(state.settings).not.toHaveProperty("compression");
    expect(state.settings.tracekit_preset).toBe("bw");
    expect(state.settings.tracekit_color_mode).toBe("binary");
    expect(state.argsString).toContain("-tracekit_color_mode binary");
    expect(state.argsString).not.toContain("-tracekit_filter_speckle 2");
  });

  it("every edit counts as a change; clear reports even when nothing was set", () => {
    const state = edits(pair("wav", "mp3"), ["b:a", 128]);
    expect(state.edits).toBe(1);
    const cleared = clearAll(clearAll(state));
    expect([cleared.argsString, cleared.settings, cleared.reports]).toEqual(["", {}, 2]);
  });

  it("an external edit is applied once per id", () => {
    const first = externalEdit(initialConversionSettings(), { id: "a", args: ["-ss", "1", "-vf", "crop=1:2:3:4"] });
    expect(first.argsString).toBe("-ss 1 -vf crop=1:2:3:4");
    expect(externalEdit({ ...first, argsString: "typed" }, { id: "a", args: ["-x"] }).argsString).toBe("typed");
  });
});

describe("effective settings", () => {
  it.each([
    ["a CRF typed into the arguments shows in its field", "mp4", {}, "-crf 28", { crf: 28 }],
    ["lossless WebP reads as no compression", "webp", {}, "-q:v 20 -lossless 1", { compression: 0 }],
    ["settings without argument counterparts stay", "mp3", { ar: "22050" }, "", { ar: "22050" }],
  ])("%s", (_name, output, settings, args, expected) => {
    expect(effectiveSettings(output, settings, args)).toMatchObject(expected);
  });
});

describe("reporting", () => {
  it.each([
    ["a GIF output loses -quality and its value", "gif", "-quality 80 -r 10", { correct: "-r 10" }],
    ["a flag after -quality is not taken as its value", "gif", "-r 10 -quality -loop 0", { correct: "-r 10 -loop 0" }],
    ["every -quality goes", "GIF", "-quality 1 -quality 2", { correct: "" }],
    ["other outputs keep it", "webp", "-quality 80", { report: ["-quality", "80"] }],
  ])("%s", (_name, output, args, expected) => {
    expect(reportFor(output, args)).toEqual(expected);
  });

  it("a corrected GIF text reports cleanly when it comes back", () => {
    const first = reportFor("gif", "-quality 80 -r 10");
    expect("correct" in first && reportFor("gif", first.correct)).toEqual({ report: ["-r", "10"] });
  });
});

describe("crop and trim", () => {
  it.each([
    ["", "crop=10:20:1:2"],
    ["scale=100:-1", "scale=100:-1,crop=10:20:1:2"],
    ["crop=5:5:0:0,scale=100:-1", "crop=10:20:1:2,scale=100:-1"],
  ])("the crop joins %j", (vf, expected) => {
    expect(withCropFilter(vf, { width: 10, height: 20, x: 1, y: 2 })).toBe(expected);
  });

  it.each([
    ["scale=100:-1,crop=10:20:1:2", "scale=100:-1"],
    ["crop=10:20:1:2,scale=100:-1", "scale=100:-1"],
    ["a,crop=1:1:0:0,b", "a,b"],
    ["crop=10:20:1:2", ""],
  ])("removing the crop from %j leaves %j", (vf, expected) => {
    expect(withoutCropFilter(vf)).toBe(expected);
  });

  it("a crop added beside a scale filter and removed again restores the scale alone", () => {
    const video = pair("mp4", "webm", { fileType: "video" });
    const scaled = settingEdit(initialConversionSettings(), video, "vf", "scale=640:-2");
    const cropped = cropEdit(scaled, video, { width: 320, height: 240, x: 4, y: 8 });
    expect(cropped.argsString).toBe("-vf scale=640:-2,crop=320:240:4:8");
    const restored = cropEdit(cropped, video, null);
    expect([restored.argsString, restored.settings.vf]).toEqual(["-vf scale=640:-2", "scale=640:-2"]);
    const bare = cropEdit(cropEdit(initialConversionSettings(), video, { width: 1, height: 1, x: 0, y: 0 }), video, null);
    expect(bare.argsString).toBe("");
    expect(bare.settings).not.toHaveProperty("vf");
  });

  it("crop is left alone for audio and documents", () => {
    const state = cropEdit(initialConversionSettings(), pair("wav", "mp3", { fileType: "audio" }), { width: 1, height: 1, x: 0, y: 0 });
    expect(state.argsString).toBe("");
  });

  it("a trim writes start and duration for audio and video only", () => {
    const audio = pair("wav", "mp3", { fileType: "audio" });
    const trimmed = trimEdit(edits(audio, ["b:a", 128]), audio, { start: 1.5, duration: 2 });
    expect(trimmed.argsString).toBe("-b:a 128k -ss 1.5 -t 2");
    expect([trimmed.settings.ss, trimmed.settings.t]).toEqual(["00:00:01.500", "00:00:02"]);
    expect(trimEdit(trimmed, audio, null).argsString).toBe("-b:a 128k");
    expect(trimEdit(trimmed, { ...audio, fileType: "image" }, null)).toBe(trimmed);
  });
});

describe("tool label", () => {
  it.each([
    ["png", "svg", "Tracekit"],
    ["md", "docx", "Pandoc"],
    ["png", "ico", "ImageMagick"],
    ["docx", "odt", "LibreOffice"],
    ["wav", "mp3", "FFmpeg"],
    ["mp4", "webm", "FFmpeg"],
  ])("%s to %s: %s", (input, output, label) => {
    expect(getSettingsToolLabel(pair(input, output))).toBe(label);
  });
});
