import { describe, expect, it } from "vitest";
import { conversionTools } from "./conversionTools";
import { buildConversionTools } from "./toolMatrix";
import {
  availableTools,
  conversionCounts,
  conversionRoutes,
  countConversions,
  missingTools,
  needsMagickForPdf,
  pathToolRequirements,
  platformTools,
  stepToolRequirements,
  TOOL_IDS,
} from "./toolRequirements";

const groupSizes = (matrix: typeof conversionTools) =>
  matrix.routes.map((g) => [g.tools.join(",") || "none", g.soft.join(",") || "none", g.pairs.split(" ").length]);

describe("tool matrix", () => {
  it("has the 25 groups and 6,303 pairs of the catalogue", () => {
    expect(groupSizes(conversionTools)).toEqual([
      ["none", "none", 221], ["afconvert", "none", 14], ["afconvert,ffmpeg", "none", 55], ["ffmpeg", "none", 1730],
      ["ffmpeg", "magick", 22], ["ffmpeg,iconutil", "none", 25], ["ffmpeg,libreoffice", "none", 90],
      ["ffmpeg,libreoffice", "magick", 6], ["ffmpeg,magick", "none", 282], ["ffmpeg,pandoc", "none", 594],
      ["ffmpeg,pandoc,tex", "none", 46], ["ffmpeg,pandoc,tex", "magick", 4], ["iconutil", "none", 14],
      ["iconutil,libreoffice", "none", 3], ["iconutil,magick", "none", 12], ["iconutil,pandoc,tex", "none", 2],
      ["libreoffice", "none", 47], ["libreoffice,magick", "none", 34], ["libreoffice,pandoc", "none", 141],
      ["libreoffice,pandoc,tex", "none", 2], ["magick", "none", 250], ["magick,pandoc", "none", 528],
      ["magick,pandoc,tex", "none", 4], ["pandoc", "none", 2118], ["pandoc,tex", "none", 59],
    ]);
    const routes = conversionRoutes();
    expect(routes).toHaveLength(6303);
    expect(new Set(routes.map((r) => `${r.from}>${r.to}`)).size).toBe(6303);
    expect(routes.filter((r) => r.from === r.to)).toEqual([]);
  });

  it("equals the matrix rebuilt from the catalogue and the route finder", () => {
    const rebuilt = buildConversionTools();
    expect(rebuilt.routes).toEqual(conversionTools.routes);
    for (const group of rebuilt.routes) {
      const items = group.pairs.split(" ");
      expect(items).toEqual([...items].sort());
    }
  }, 30_000);
});

describe("tool requirements", () => {
  const tools = (from: string, to: string) => {
    const r = pathToolRequirements(from, to);
    return r && { tools: r.tools, soft: r.soft, steps: r.steps };
  };

  it.each([
    ["mht", "pdf", { tools: ["libreoffice", "pandoc"], soft: [], steps: 3 }],
    ["jpg", "mp4", { tools: ["ffmpeg"], soft: [], steps: 2 }],
    ["heic", "mp4", { tools: ["ffmpeg", "magick"], soft: [], steps: 2 }],
    ["cbr", "pptx", { tools: ["libreoffice"], soft: [], steps: 2 }],
    ["docx", "jpg", { tools: ["ffmpeg", "libreoffice"], soft: ["magick"], steps: 3 }],
    ["webp", "mp4", { tools: ["ffmpeg"], soft: ["magick"], steps: 2 }],
    ["md", "pdf", { tools: ["pandoc", "tex"], soft: [], steps: 1 }],
    ["txt", "pdf", { tools: ["libreoffice", "pandoc"], soft: [], steps: 2 }],
    ["PNG", "JPG", { tools: ["ffmpeg"], soft: ["magick"], steps: 1 }],
    ["srt", "vtt", { tools: [], soft: [], steps: 1 }],
    ["psd", "mp4", null],
  ])("%s to %s", (from, to, expected) => {
    expect(tools(from, to)).toEqual(expected);
  });

  it.each([
    ["eps", "eps", []], ["pdf", "png", []], ["pdf", "jpg", ["magick"]], ["tiff", "pdf", ["magick"]],
    ["png", "pdf", []], ["svg", "png", []], ["png", "icns", ["iconutil"]], ["mp3", "sd2", ["afconvert"]],
    ["heic", "webp", ["magick"]], ["mp4", "mov", ["ffmpeg"]], ["odt", "docx", ["libreoffice"]],
    ["md", "pdf", ["pandoc", "tex"]], ["txt", "pdf", ["pandoc", "tex"]], ["html", "docx", ["pandoc"]],
  ])("step %s to %s needs %j", (from, to, expected) => {
    expect(stepToolRequirements(from, to)?.tools).toEqual(expected);
  });

  it.each([
    ["mht", "pdf"], ["cbz", "mp3"], ["docx", "cbz"], ["xyz", "zzz"],
  ])("step %s to %s is impossible", (from, to) => {
    expect(stepToolRequirements(from, to)).toBeNull();
  });

  it("names missing and available tools", () => {
    expect(missingTools(null, [])).toEqual([]);
    expect(missingTools({ tools: ["ffmpeg", "magick"] }, new Set(["magick"]))).toEqual(["ffmpeg"]);
    expect([...availableTools(["ffmpeg"], "linux_x86_64")]).toEqual(["ffmpeg"]);
    expect([...availableTools([], "macos")].sort()).toEqual(["afconvert", "iconutil"]);
    expect(platformTools("linux_x86_64")).toEqual([]);
    expect(needsMagickForPdf("TIFF")).toBe(true);
    expect(needsMagickForPdf("png")).toBe(false);
  });
});

describe("conversion counts", () => {
  it("counts what Linux can do with nothing and with everything installed", () => {
    const none = conversionCounts([], "linux_x86_64");
    expect(none).toEqual({
      builtIn: 221,
      total: 221,
      possible: 6178,
      usedBy: { ffmpeg: 2774, magick: 1098, pandoc: 3496, libreoffice: 320, tex: 115 },
    });
    expect(conversionCounts([...TOOL_IDS], "linux_x86_64").total).toBe(6178);
  });

  it("counts the macOS tools only on macOS", () => {
    expect(conversionCounts([...TOOL_IDS], "macos").total).toBe(6303);
    expect(countConversions(["afconvert"])).toBe(221 + 14);
  });
});
