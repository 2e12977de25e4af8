import { describe, expect, it } from "vitest";
import { shortFileName } from "./fileList";

describe("shortFileName", () => {
  it.each([
    ["a short name stays", "photo.jpg", "photo.jpg"],
    ["exactly twenty characters stay", "abcdefghijklmnop.png", "abcdefghijklmnop.png"],
    ["twenty-one keep the extension and 20 - 3 - 4 of the base", "abcdefghijklmnopq.png", "abcdefghijklm....png"],
    ["a long extension still leaves its share", "holiday-in-the-mountains.jpeg", "holiday-in-t....jpeg"],
    ["only the last extension counts", "archive.of.many.pages.tar.gz", "archive.of.man....gz"],
    ["an extension too long for the limit keeps one character of the base", "a.abcdefghijklmnopqrstuvwxyz", "a....abcdefghijklmnopqrstuvwxyz"],
    ["a long name without an extension ends in dots", "averyveryverylongnamewithoutdot", "averyveryverylong..."],
    ["a leading dot is no extension", ".averyveryverylonghiddenname", ".averyveryverylon..."],
  ])("%s", (_case, name, shown) => {
    expect(shortFileName(name)).toBe(shown);
  });

  it("a shortened name is at most twenty characters where the extension allows", () => {
    for (const name of ["abcdefghijklmnopqrstuvwxyz.mp4", "x".repeat(300) + ".webm"]) expect(shortFileName(name)).toHaveLength(20);
  });
});
