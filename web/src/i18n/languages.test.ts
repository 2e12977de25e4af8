import { describe, expect, it } from "vitest";
import { normalizeLanguage, normalizePreference, resolveLanguage } from "./languages";

describe("normalizeLanguage", () => {
  it.each([
    ["en-GB", "en"],
    ["de_DE.UTF-8", "de"],
    ["  FR-ca ", "fr"],
    ["pt_PT", "pt-BR"],
    ["pt-br", "pt-BR"],
    ["zh-HK", "zh-Hant"],
    ["zh_TW", "zh-Hant"],
    ["zh-Hant-CN", "zh-Hant"],
    ["zh-Hans-HK", "zh-Hans"], // the script outranks the region
    ["zh", "zh-Hans"],
    ["zh-CN", "zh-Hans"],
    ["ja-JP", "ja"],
    ["nl", undefined],
    ["", undefined],
    ["system", undefined],
  ])("%j gives %j", (input, expected) => {
    expect(normalizeLanguage(input)).toBe(expected);
  });

  it("gives nothing for values that are not text", () => {
    for (const value of [undefined, null, 7, {}, ["de"]]) expect(normalizeLanguage(value)).toBeUndefined();
  });
});

describe("normalizePreference", () => {
  it.each([
    ["system", "system"],
    ["pt_br", "pt-BR"],
    ["nl-NL", "system"],
    [null, "system"],
    [42, "system"],
  ])("%j gives %j", (input, expected) => {
    expect(normalizePreference(input)).toBe(expected);
  });
});

describe("resolveLanguage", () => {
  it.each([
    ["a chosen language wins over everything", { preference: "ko", hostLocale: "de", deviceLanguages: ["fr"] }, "ko"],
    ["system follows the system locale first", { preference: "system", deviceLanguages: ["de_DE.UTF-8", "en-US"] }, "de"],
    ["an unsupported locale falls through", { preference: "system", deviceLanguages: ["nl_NL", "fr-CA", "en"] }, "fr"],
    ["the host locale comes before the device", { preference: "system", hostLocale: "it-IT", deviceLanguages: ["de"] }, "it"],
    ["nothing usable gives English", { preference: "system", deviceLanguages: ["nl", "sv"] }, "en"],
  ] as const)("%s", (_name, sources, expected) => {
    expect(resolveLanguage({ ...sources, deviceLanguages: [...sources.deviceLanguages] })).toBe(expected);
  });
});
