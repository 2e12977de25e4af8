import { describe, expect, it } from "vitest";
import type { CompressionControl } from "../controls/compression";
import { slider, text } from "../conversion/optionTables";
import { quickEntries, quickPanelShown, snapValue } from "./quickPanel";
import { fieldHidden, fieldView } from "./fields";
import { defaultsCheck, effectiveSettings, initialConversionSettings, optionList, settingEdit, type SettingsContext } from "./conversionSettings";
import { parseSourceHeaders } from "../controls/sourceProbe";
import { argValue, parseArgsString } from "../conversion/args";

const control = (patch: Partial<CompressionControl>): CompressionControl =>
  ({ key: "crf", adjustable: true, usingDefault: false, defaultValue: null, min: 0, max: 51, explicitLossless: false, ...patch }) as CompressionControl;
const crf = slider("crf", 0, 51, "Quality (CRF)");
const bitrate = slider("b:v", 500, 20000, "Video bitrate", { step: 100 });

describe("field rules", () => {
  it.each([
    ["crf under a bitrate-driven control", "crf", { key: "b:v" }, true],
    ["crf under a fixed control", "crf", { adjustable: false }, true],
    ["b:v under a fixed control", "b:v", { adjustable: false }, true],
    ["b:v under a CRF control", "b:v", {}, false],
    ["crf under a CRF control", "crf", {}, false],
  ])("%s", (_name, key, patch, hidden) => {
    expect(fieldHidden(key, control(patch))).toBe(hidden);
  });

  it("each rate mode dims the other field and says why", () => {
    const inBitrate = fieldView(crf, { "b:v": "3000" }, control({}), "mp4");
    expect([inBitrate.disabled, inBitrate.note]).toEqual([true, "(disabled - bitrate mode active)"]);
    const inCrf = fieldView(bitrate, { crf: 23 }, control({}), "mp4");
    expect([inCrf.disabled, inCrf.note]).toEqual([true, "(disabled - CRF mode active)"]);
    const twoPass = fieldView({ ...crf, key: "two_pass", type: "boolean" }, { crf: 23 }, control({}), "mp4");
    expect([twoPass.disabled, twoPass.note]).toEqual([false, "(works best with bitrate mode instead of CRF)"]);
    expect(fieldView(crf, { "b:v": "0" }, control({}), "mp4").disabled).toBe(false);
  });

  it("an unset slider without default rests one step below its minimum, at Auto", () => {
    const view = fieldView(bitrate, {}, null, "mp4");
    expect([view.autoPosition, view.sliderMin, view.sliderValue, view.valueText]).toEqual([400, 400, 400, "Auto"]);
    const set = fieldView(bitrate, { "b:v": 3000 }, null, "mp4");
    expect([set.sliderValue, set.valueText, set.clearTitle]).toEqual([3000, null, { value: "bitrate", value2: "CRF" }]);
  });

  it("an inherited source value becomes the default and the resting position", () => {
    const view = fieldView({ ...slider("r", 5, 60, "Frame rate"), inheritedValue: "25" }, {}, null, "mp4");
    expect([view.option.default, view.sliderValue, view.sliderMin, view.valueText]).toEqual(["25", 25, 5, "Same as source"]);
  });

  it("the filter field names the crop it holds", () => {
    expect(fieldView(text("vf", "Video filter"), { vf: "scale=640:-2,crop=320:240:4:8" }, null, "mp4").cropSuffix).toEqual({
      value: 320, value2: 240, value3: 4, value4: 8,
    });
    expect(fieldView(text("vf", "Video filter"), { vf: "crop=iw/2:ih:0:0" }, null, "mp4").cropSuffix).toBeNull();
  });
});

const pair = (input: string, output: string, inputs: string[] = [input]): SettingsContext => ({ inputFormat: input, inputFormats: inputs, outputFormat: output, fileType: null, media: [] });
const keysOf = (ctx: SettingsContext, visible?: string, shared: Set<string> | null = null) =>
  quickEntries(ctx, optionList(ctx, "", {}), shared, visible).map((e) => [e.key, e.elements.map((o) => o.key)]);

describe("quick panel", () => {
  it("holds the inline options of the active scenarios", () => {
    expect(keysOf(pair("wav", "mp3"))).toEqual([["audio_bitrate_quick", ["b:a"]]]);
  });

  it("drops what a visible compression control already shows, and is then not drawn", () => {
    const entries = quickEntries(pair("wav", "mp3"), [], null, "b:a");
    expect([entries, quickPanelShown(entries, "b:a")]).toEqual([[], false]);
  });

  it("video to image beside a compression control holds only the frame time", () => {
    const ctx = pair("mp4", "jpg");
    const entries = quickEntries(ctx, optionList(ctx, "", {}), null, "compression");
    expect(entries.map((e) => [e.key, e.elements.map((o) => o.key), e.label])).toEqual([["source-frame", ["ss"], "Frame time (seconds)"]]);
    expect(quickPanelShown(entries, "compression")).toBe(true);
  });

  it("a batch keeps only the options every input shares", () => {
    expect(keysOf(pair("wav", "mp3", ["wav", "flac"]), undefined, new Set())).toEqual([]);
    expect(keysOf(pair("wav", "mp3", ["wav", "flac"]), undefined, new Set(["b:a"]))).toEqual([["audio_bitrate_quick", ["b:a"]]]);
  });

  it.each([
    [118, [100, 128], 100],
    [120, [100], 100],
    [110, [100, 105], 100],
    [125, [100, 128], 128],
    [150, [100, 128], 150],
    [150, undefined, 150],
  ])("a slider at %d with the points %j rests at %d", (value, points, expected) => {
    expect(snapValue(value, points)).toBe(expected);
  });
});

const probed = (lines: string) => ({ ...parseSourceHeaders(lines), encoderPixels: null });
const VIDEO_25 = "  Stream #0:0: Video: h264 (High), yuv420p, 320x240, 25 fps, 25 tbr, 12800 tbn\n";

describe("source hints say what the run uses", () => {
  // The settings the run takes, drawn as the dialog draws them.
  const frameRateField = (output: string, edit?: [string, unknown]) => {
    const ctx: SettingsContext = { inputFormat: "mp4", inputFormats: ["mp4"], outputFormat: output, fileType: "video", media: [probed(VIDEO_25)] };
    let state = defaultsCheck(initialConversionSettings(), ctx);
    if (edit) state = settingEdit(state, ctx, edit[0], edit[1]);
    const effective = effectiveSettings(output, state.settings, state.argsString);
    const option = optionList(ctx, state.argsString, effective).find((o) => o.key === "r")!;
    return { args: parseArgsString(state.argsString), view: fieldView(option, effective, null, output) };
  };

  it.each([
    // [name, output, edit, the run's -r, shown, hint]
    ["video to GIF runs at its own 15 fps, not the source's", "gif", undefined, "15", "15", { kind: "button", value: "25" }],
    ["a GIF set back to the source's rate leaves -r to the source", "gif", ["r", "25"], undefined, "25", { kind: "text", text: "Same as source" }],
    ["video to video keeps the source's rate unset", "webm", undefined, undefined, "25", { kind: "text", text: "Same as source" }],
    ["video to video at a chosen rate", "webm", ["r", 12], "12", "12", { kind: "button", value: "25" }],
  ] as const)("%s", (_name, output, edit, run, shown, hint) => {
    const { args, view } = frameRateField(output, edit as [string, unknown] | undefined);
    expect(argValue(args, "r")).toBe(run);
    expect(view.shown).toBe(shown);
    expect(view.sourceHint).toEqual(hint);
  });
});
