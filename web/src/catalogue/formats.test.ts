import { describe, expect, it } from "vitest";
import { config, recommendationCategory } from "./formats";

const tableSizes = Object.fromEntries(
  Object.entries(config.fromToMappings).map(([name, pairs]) => [name, pairs.length]),
);
const allPairs = Object.values(config.fromToMappings).flat();
const distinct = (keys: string[]) => new Set(keys).size;

describe("catalogue figures", () => {
  it("keeps the tables in their order and sizes", () => {
    expect(tableSizes).toEqual({ audio: 342, video: 651, image: 223, doc: 1219, email: 13, comic: 15, subtitle: 90 });
    expect(Object.keys(config.fromToMappings)).toEqual(["audio", "video", "image", "doc", "email", "comic", "subtitle"]);
  });

  it("has 2,550 distinct pairs and 43 distinct identity pairs", () => {
    expect(allPairs).toHaveLength(2553);
    expect(distinct(allPairs.map((p) => `${p.from}>${p.to}`))).toBe(2550);
    const identities = allPairs.filter((p) => p.from === p.to);
    expect(identities).toHaveLength(46);
    expect(distinct(identities.map((p) => p.from))).toBe(43);
  });

  it("lists the formats and tool pairs with their stated sizes", () => {
    expect({
      audio: config.audioFormats.length,
      video: config.videoFormats.length,
      image: config.imageFormats.length,
      doc: config.docFormats.length,
      outDocs: config.outDocs.length,
      formatMap: Object.keys(config.formatMap).length,
      libreoffice: config.libreOfficeFormats.length,
      magick: config.magickFormats.length,
      afconvert: config.afconvertFormats.length,
    }).toEqual({
      audio: 19, video: 19, image: 27, doc: 48, outDocs: 63, formatMap: 68,
      libreoffice: 14, magick: 111, afconvert: 14,
    });
    expect(config.inDocs).toEqual(config.docFormats);
  });

  it("maps document keys to Pandoc names", () => {
    expect(config.formatMap).toMatchObject({
      txt: "markdown", md: "markdown", mmd: "markdown_mmd", bib: "bibtex", json: "csljson", docx: "docx",
    });
  });

  it.each([
    ["xlsx", "spreadsheet"], ["pptx", "presentation"], ["srt", "subtitle"], ["eml", "email"], ["cbr", "comic"],
    ["rm", "video"], ["gif", "video"], ["flac", "audio"], ["heic", "image"], ["docx", "document"], ["zzz", "document"],
  ] as const)("ranks %s in the %s list", (format, category) => {
    expect(recommendationCategory(format)).toBe(category);
  });
});
