import { describe, expect, it } from "vitest";
import { config } from "./formats";
import {
  allInputsConvertible,
  conversionPathsFor,
  findConversionPath,
  isPlatformHiddenPath,
  platformHiddenFormats,
} from "./routes";

const route = (from: string, to: string) =>
  findConversionPath(from, to)?.map((step) => `${step.from}>${step.to}`) ?? null;

describe("findConversionPath", () => {
  it.each([
    ["identity pair of the catalogue", "mp3", "mp3", ["mp3>mp3"]],
    ["subtitle target", "mp3", "srt", null],
    ["equal formats without identity pair", "docx", "docx", null],
    ["subtitle to image, direct", "srt", "png", ["srt>png"]],
    ["subtitle to image via png", "srt", "gif", ["srt>png", "png>gif"]],
    ["subtitle to comic via pdf", "srt", "cbz", ["srt>pdf", "pdf>cbz"]],
    ["subtitle to a bibliography", "srt", "bib", null],
    ["web archive through html", "mht", "pdf", ["mht>html", "html>docx", "docx>pdf"]],
    ["image to video via png", "jpg", "mp4", ["jpg>png", "png>mp4"]],
    ["heic to video via png", "heic", "mp4", ["heic>png", "png>mp4"]],
    ["psd has no bridge to png", "psd", "mp4", null],
    ["pure audio never to an image", "mp3", "png", null],
    ["pure audio never through gif", "wav", "gif", null],
    ["pure audio refused for documents", "mp3", "docx", null],
    ["image never to plain text", "png", "txt", null],
    ["comic to presentation", "cbr", "pptx", ["cbr>pdf", "pdf>pptx"]],
    ["document to image", "docx", "jpg", ["docx>pdf", "pdf>png", "png>jpg"]],
    ["unknown format", "xyz", "pdf", null],
  ])("%s: %s to %s", (_name, from, to, expected) => {
    expect(route(from, to)).toEqual(expected);
  });

  it("honours maxSteps and refuses nonsense arguments without throwing", () => {
    expect(findConversionPath("docx", "jpg", config.fromToMappings, 2)).toBeNull();
    expect(findConversionPath("srt", "gif", config.fromToMappings, 1)).toBeNull();
    expect(findConversionPath("", "pdf")).toBeNull();
    expect(findConversionPath(undefined as unknown as string, "pdf")).toBeNull();
    expect(findConversionPath("mp4", "mov", config.fromToMappings, 0)).toBeNull();
  });

  it("reads a caller's own mappings in their stored order", () => {
    const mappings = {
      ...config.fromToMappings,
      audio: [{ from: "aa", to: "bb" }, { from: "aa", to: "cc" }, { from: "bb", to: "dd" }, { from: "cc", to: "dd" }],
    };
    expect(findConversionPath("aa", "dd", mappings)).toEqual([
      { from: "aa", to: "bb" },
      { from: "bb", to: "dd" },
    ]);
  });
});

describe("routes offered on this system", () => {
  it("hides routes through macOS tools but keeps them in the catalogue", () => {
    expect(findConversionPath("png", "icns")).toEqual([{ from: "png", to: "icns" }]);
    expect(conversionPathsFor(["png", "jpg"], "icns")).toEqual([null, null]);
    expect(conversionPathsFor(["png"], "icns", config.fromToMappings, "macos")).toHaveLength(1);
    expect(conversionPathsFor(["png"], "icns", config.fromToMappings, "macos")[0]).not.toBeNull();
    expect(isPlatformHiddenPath(findConversionPath("sd2", "mp3"), "linux_x86_64")).toBe(true);
    expect(allInputsConvertible(["mp3"], "sd2")).toBe(false);
    expect([...platformHiddenFormats("linux_x86_64")].sort()).toEqual(["icns", "sd2"]);
    expect(platformHiddenFormats("macos").size).toBe(0);
  });

  it("answers per input, and [] without inputs or target", () => {
    expect(conversionPathsFor([], "pdf")).toEqual([]);
    expect(conversionPathsFor(["docx"], "")).toEqual([]);
    expect(conversionPathsFor(["docx", "mp3"], "pdf").map((p) => p?.length ?? null)).toEqual([1, null]);
    expect(allInputsConvertible(["docx", "odt"], "pdf")).toBe(true);
    expect(allInputsConvertible(["docx", "mp3"], "pdf")).toBe(false);
    expect(allInputsConvertible([], "pdf")).toBe(false);
  });

  it("does not let a caller change the remembered route", () => {
    const [first] = conversionPathsFor(["docx"], "jpg");
    first![0]!.to = "tampered";
    expect(conversionPathsFor(["docx"], "jpg")[0]![0]!.to).toBe("pdf");
  });
});
