import { describe, expect, it } from "vitest";
import { CATEGORY_OPTIONS } from "../conversion/optionTables";
import type { SourceAwareOption } from "./inheritedValues";
import { defaultResizeState, resizeStateFromValue, resizeValueFromState, setBoxSide, switchResizeMode, type ResizeState } from "./resizeState";
import { dropdownEntries, menuPlacement, numberFieldWidth, numberPlaceholder, parseSettingNumber, sliderPosition } from "./settingControl";

const source = { width: 1920, height: 1080 };
const state = (patch: Partial<ResizeState>): ResizeState => ({ ...defaultResizeState(source), enabled: true, ...patch });

describe("resize state to value", () => {
  it.each([
    ["disabled", state({ enabled: false, value: "800" }), false, ""],
    ["long edge", state({ value: "800" }), false, "800x800"],
    ["long edge in a batch only shrinks", state({ value: "800" }), true, "800x800>"],
    ["width", state({ mode: "width", value: "640" }), false, "640x"],
    ["height", state({ mode: "height", value: "360" }), false, "x360"],
    ["percent", state({ unit: "percent", value: "50" }), false, "50%"],
    ["empty percent", state({ unit: "percent", value: "" }), false, ""],
    ["box with the source aspect is exact", state({ mode: "box", width: "1280", height: "720" }), false, "1280x720!"],
    ["box off the aspect fits", state({ mode: "box", width: "1000", height: "1000" }), false, "1000x1000"],
    ["box unlocked fills", state({ mode: "box", lock: false, width: "800", height: "600" }), false, "800x600^"],
    ["the source size is no resize", state({ value: "1920" }), false, ""],
    ["100% is no resize", state({ unit: "percent", value: "100" }), false, ""],
    ["a side out of range", state({ value: "70000" }), false, ""],
  ])("%s", (_name, s, batch, expected) => expect(resizeValueFromState(s, { source, batch })).toBe(expected));
});

describe("resize value to state", () => {
  it.each([
    ["50%", { enabled: true, unit: "percent", value: "50", width: "960", height: "540" }],
    ["800x800", { enabled: true, mode: "long", value: "800", width: "800", height: "450" }],
    ["x360", { enabled: true, mode: "height", value: "360", width: "640", height: "360" }],
    ["800x600^", { enabled: true, mode: "box", lock: false, width: "800", height: "600" }],
    ["1280x720!", { enabled: true, mode: "box", lock: true, width: "1280", height: "720" }],
    ["1000x1000!", defaultResizeState(source)], // exact but not the source's aspect
    ["nonsense", defaultResizeState(source)],
  ])("%s", (value, expected) => expect(resizeStateFromValue(value, { source })).toMatchObject(expected));

  it("round-trips through the editor", () => {
    for (const value of ["50%", "800x800", "640x", "x360", "800x600^", "1280x720!"]) {
      expect(resizeValueFromState(resizeStateFromValue(value, { source }), { source })).toBe(value);
    }
  });

  it("switching the mode keeps the size the state produces", () => {
    expect(switchResizeMode(state({ unit: "percent", value: "50" }), "width", { source })).toMatchObject({ unit: "pixels", mode: "width", value: "960" });
    expect(switchResizeMode(state({ unit: "percent", value: "50" }), "width", {})).toMatchObject({ unit: "pixels", value: "" });
  });

  it("a locked box side links the other for one file, not for a batch", () => {
    const box = state({ mode: "box" });
    expect(setBoxSide(box, "width", "960", { source }).height).toBe("540");
    expect(setBoxSide(box, "width", "960", { source, batch: true }).height).toBe("1080");
    expect(setBoxSide({ ...box, lock: false }, "height", "100", { source }).width).toBe("1920");
  });
});

describe("setting control", () => {
  it.each([
    ["", { kind: "clear" }],
    ["  ", { kind: "clear" }],
    ["abc", { kind: "invalid" }],
    ["1e", { kind: "invalid" }],
    ["-5", { kind: "number", value: 0 }],
    ["1e3", { kind: "number", value: 320 }],
    ["+.5", { kind: "number", value: 0.5 }],
    ["192", { kind: "number", value: 192 }],
  ])("number %j", (draft, expected) => expect(parseSettingNumber(draft, 0, 320)).toEqual(expected));

  const rate: SourceAwareOption = CATEGORY_OPTIONS.audio.find((o) => o.key === "ar")!;
  it("drop-down: automatic first, the inherited value not twice, Custom last", () => {
    expect(dropdownEntries(rate).map((e) => e.value)).toEqual(["", "22050", "44100", "48000", "96000", "Custom"]);
    const inherited = { ...rate, inheritedValue: "44100", defaultLabel: "44100" };
    expect(dropdownEntries(inherited)).toEqual([
      { value: "", label: "44100" },
      { value: "22050", label: "22050" },
      { value: "48000", label: "48000" },
      { value: "96000", label: "96000" },
      { value: "Custom", label: "Custom" },
    ]);
  });

  it("slider position and placeholder", () => {
    const bitrate: SourceAwareOption = CATEGORY_OPTIONS.audio.find((o) => o.key === "b:a")!;
    expect([sliderPosition(bitrate, ""), sliderPosition(bitrate, "64"), sliderPosition({ ...bitrate, inheritedValue: "96" }, "")]).toEqual([128, 64, 96]);
    expect(sliderPosition({ ...bitrate, default: undefined }, "")).toBe(32);
    expect([numberPlaceholder(bitrate), numberPlaceholder({ ...bitrate, defaultLabel: "Same as source" }), numberPlaceholder({ ...bitrate, inheritedValue: "96", defaultLabel: "96" })]).toEqual([
      "Auto", "Same as source", "Auto",
    ]);
  });

  it.each([
    [{ top: 500, bottom: 524 }, 768, { above: true, maxHeight: 240 }],
    [{ top: 40, bottom: 64 }, 768, { above: false, maxHeight: 240 }],
    [{ top: 100, bottom: 124 }, 150, { above: true, maxHeight: 84 }],
    [{ top: 20, bottom: 44 }, 60, { above: true, maxHeight: 24 }],
  ])("menu placement %#", (rect, height, expected) => expect(menuPlacement(rect, height)).toEqual(expected));
});

describe("numberFieldWidth", () => {
  it.each([
    ["the German automatic placeholder, longer than its value", ["Automatisch", "25"], "max(5rem, calc(12ch + 1rem))"],
    ["a value longer than its placeholder", ["Auto", "1234567890.5"], "max(5rem, calc(13ch + 1rem))"],
    ["wide characters count two cells", ["자동 설정", "5"], "max(5rem, calc(10ch + 1rem))"],
    ["nothing to show keeps the least width", ["", ""], "max(5rem, calc(1ch + 1rem))"],
    ["no texts at all", [], "max(5rem, calc(1ch + 1rem))"],
  ])("%s", (_name, texts, width) => {
    expect(numberFieldWidth(texts)).toBe(width);
  });
});
