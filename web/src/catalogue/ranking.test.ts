import { describe, expect, it } from "vitest";
import { defaultOutputFormat, groupOutputOptions, inputFormatsKey, rankOutputFormats } from "./ranking";

describe("rankOutputFormats", () => {
  it.each([
    ["the same format under another name is never suggested", ["jpg"], ["jpeg", "webp", "png", "mp4"], ["webp", "png"]],
    ["worst place first, inputs dropped", ["docx", "odt"], ["txt", "pdf", "docx"], ["pdf", "txt"]],
    ["case and duplicates do not matter", ["JPG", "jpg"], ["PNG", "png", "webp"], ["webp", "png"]],
    ["category list when the input has none", ["flac"], ["wav", "mp3", "mp4"], ["mp3", "wav"]],
    ["no inputs", [], ["pdf"], []],
  ])("%s", (_name, inputs, candidates, expected) => {
    expect(rankOutputFormats(inputs, candidates)).toEqual(expected);
  });

  it("puts favourites first and keeps to the limit", () => {
    expect(rankOutputFormats(["jpg"], ["webp", "png", "bmp", "avif"], { favorites: ["bmp"], limit: 2 })).toEqual([
      "bmp",
      "webp",
    ]);
  });
});

describe("groupOutputOptions", () => {
  const groups = [
    { label: "Image", options: [{ value: "png" }, { value: "webp" }, { value: "bmp" }] },
    { label: "Document", options: [{ value: "pdf" }, { value: "png" }] },
    { label: "Other", options: [{ value: "bmp" }] },
  ];

  it("leads with the ranked options and removes them from their groups", () => {
    expect(groupOutputOptions(groups, ["jpg"])).toEqual([
      { label: "Recommended", options: [{ value: "webp" }, { value: "png" }, { value: "pdf" }] },
      { label: "Image", options: [{ value: "bmp" }] },
    ]);
  });

  it("without a rankable value only removes duplicates and empty groups", () => {
    expect(groupOutputOptions(groups, ["zzz-unknown"], { limit: 0 })).toEqual([
      { label: "Image", options: [{ value: "png" }, { value: "webp" }, { value: "bmp" }] },
      { label: "Document", options: [{ value: "pdf" }] },
    ]);
  });
});

describe("defaultOutputFormat", () => {
  const key = inputFormatsKey(["docx", "pdf"]);
  it.each([
    ["applies to the same inputs in any order", ["pdf", "DOCX"], { format: "odt", inputKey: key }, "odt"],
    ["not to other inputs", ["docx"], { format: "odt", inputKey: key }, "pdf"],
    ["a choice without key applies anywhere", ["docx"], { format: "ODT" }, "odt"],
    ["a choice not offered falls back", ["docx"], { format: "mp3" }, "pdf"],
    ["no choice", ["docx"], null, "pdf"],
  ])("%s", (_name, inputs, choice, expected) => {
    expect(defaultOutputFormat(inputs, ["pdf", "odt"], choice)).toBe(expected);
  });

  it("is null without candidates and keys sorted distinct formats", () => {
    expect(defaultOutputFormat(["docx"], [])).toBeNull();
    expect(inputFormatsKey(["PDF", "docx", "pdf"])).toBe("docx,pdf");
  });
});
