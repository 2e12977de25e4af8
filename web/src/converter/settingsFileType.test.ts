import { describe, expect, it } from "vitest";
import { isLibreOfficePair, isMagickPair } from "../catalogue/formats";
import { settingsFileType } from "./settingsFileType";

describe("settingsFileType", () => {
  it.each([
    ["a file alone: audio", "wav", "", "audio"],
    ["a file alone: video", "mp4", "", "video"],
    ["a file alone: a HEIC picture is ImageMagick's", "heic", "", "image-magick"],
    ["a file alone: a picture", "png", "", "image"],
    ["a file alone: a document", "docx", "", "doc"],
    ["a file alone: a comic is none of these", "cbz", "", null],
    ["a PDF to a picture", "pdf", "png", "pdfToImage"],
    ["a PDF to anything else", "pdf", "cbz", "doc"],
    ["an audio target", "mp4", "mp3", "audio"],
    ["a video target", "mp4", "mov", "video"],
    ["a comic to a document goes by nothing it is: doc", "cbz", "cbt", "doc"],
    ["no file", "", "mp3", null],
  ])("%s", (_case, source, target, type) => {
    expect(settingsFileType(source, target)).toBe(type);
  });

  it("a pair of ImageMagick's picture formats and a LibreOffice pair name their tool", () => {
    expect([isMagickPair("png", "jpg"), isLibreOfficePair("docx", "pdf")]).toEqual([true, true]);
    expect([settingsFileType("png", "jpg"), settingsFileType("docx", "pdf")]).toEqual(["image-magick", "libreoffice"]);
  });
});
