import { describe, expect, it } from "vitest";
import {
  expectedLibreOfficeOutput,
  isLibreOfficeMissingError,
  libreOfficeConversionTarget,
  libreOfficeFilterArgs,
  libreOfficeProfileArgument,
} from "./libreoffice";

const collect = () => {
  const lines: string[] = [];
  return { lines, log: (line: string) => lines.push(line) };
};

describe("libreOfficeFilterArgs", () => {
  it.each([
    // name, args, input extension, format, arguments, log lines that must appear
    ["pdf to docx gets the writer import filter", [], "pdf", "docx", ["--infilter=writer_pdf_import"], []],
    ["pdf to pptx gets the impress import filter", [], "pdf", "pptx", ["--infilter=impress_pdf_import"], []],
    ["pdf to xlsx has no import filter", [], "pdf", "xlsx", [], []],
    ["docx to pdf has no import filter", [], "docx", "pdf", [], []],
    [
      "a user filter for a pdf pair is replaced and logged",
      ["--infilter=calc_pdf_import", "--headless"],
      "pdf",
      "docx",
      ["--infilter=writer_pdf_import", "--headless"],
      ["Replacing incompatible LibreOffice input filter calc_pdf_import with writer_pdf_import"],
    ],
    ["the same user filter is not logged", ["-infilter", "writer_pdf_import"], "pdf", "odt", ["--infilter=writer_pdf_import"], []],
    ["a user filter as the next argument goes in front", ["--norestore", "-infilter", "Text (encoded):UTF8"], "txt", "docx", ["--infilter=Text (encoded):UTF8", "--norestore"], []],
    ["an empty inline filter counts as none", ["--infilter="], "docx", "pdf", [], []],
    ["a flag after the filter option is not its value", ["--infilter", "--headless"], "docx", "pdf", ["--headless"], []],
    [
      "options off the whitelist are dropped and logged",
      ["-quality", "80", "--invisible"],
      "docx",
      "pdf",
      ["--invisible"],
      ["Filtered out incompatible argument for libreoffice: -quality 80"],
    ],
  ])("%s", (_name, args, extension, format, expected, logged) => {
    const { lines, log } = collect();
    expect(libreOfficeFilterArgs(args, extension, format, log)).toEqual(expected);
    for (const line of logged) expect(lines).toContain(line);
    if (logged.length === 0) expect(lines.filter((l) => l.startsWith("Replacing"))).toEqual([]);
  });
});

describe("conversion targets and the expected file", () => {
  it.each([
    ["txt", "txt:Text (encoded):UTF8"],
    ["csv", "csv:Text - txt - csv (StarCalc):44,34,76,1,"],
    ["pdf", "pdf"],
    ["docx", "docx"],
  ])("%s is converted to %s", (format, target) => expect(libreOfficeConversionTarget(format)).toBe(target));

  it.each([
    ["/tmp/out", "/home/me/report.final.docx", "pdf", "/tmp/out/report.final.pdf"],
    ["/tmp/out", "/home/me/sheet.xlsx", "csv", "/tmp/out/sheet.csv"],
    ["/tmp/out", "/home/me/noext", "pdf", "/tmp/out/noext.pdf"],
    ["/tmp/out", "/home/me/a.b-c", "pdf", "/tmp/out/a.b-c.pdf"],
    ["/tmp/out", "/home/me/v1.2_x", "pdf", "/tmp/out/v1.pdf"],
  ])("%s + %s as %s is %s", (folder, input, format, expected) => expect(expectedLibreOfficeOutput(folder, input, format)).toBe(expected));
});

describe("libreOfficeProfileArgument", () => {
  it.each([
    ["/tmp/vessa-temp-morvane-libreoffice-profile-1", "-env:UserInstallation=file:///tmp/vessa-temp-morvane-libreoffice-profile-1"],
    ["/home/me/my temp/vessa-temp-x", "-env:UserInstallation=file:///home/me/my%20temp/vessa-temp-x"],
    ["/tmp/Тemp é/vessa-temp-x", "-env:UserInstallation=file:///tmp/%D0%A2emp%20%C3%A9/vessa-temp-x"],
    ["/tmp/100%/a#b?c", "-env:UserInstallation=file:///tmp/100%25/a%23b%3Fc"],
  ])("%s", (path, argument) => expect(libreOfficeProfileArgument(path)).toBe(argument));

  it.each([
    ["", "LibreOffice profile path is required"],
    ["tmp/profile", "LibreOffice profile path must be absolute: tmp/profile"],
  ])("refuses %j", (path, sentence) => expect(() => libreOfficeProfileArgument(path)).toThrow(new Error(sentence)));
});

describe("isLibreOfficeMissingError", () => {
  it.each([
    ["the runner's start failure", "Error calling libreoffice: Could not start soffice: No such file or directory", true],
    ["the same in another case", "ERROR CALLING LIBREOFFICE:   could not START soffice: x", true],
    ["as an Error object", new Error("Error calling libreoffice: Could not start /opt/lo/soffice: Permission denied"), true],
    ["an empty failure", "", true],
    ["blank", "   ", true],
    ["the text undefined", "undefined", true],
    ["undefined itself", undefined, true],
    ["an error without a message", new Error(""), true],
    // A LibreOffice that started and failed is not a missing one, whatever its words.
    ["an exit with not found in it", "libreoffice exited with code 1: file not found", false],
    ["no such file in the tool's text", "libreoffice exited with code 81: /x: No such file or directory", false],
    ["command not found from a wrapper", "libreoffice exited with code 127: soffice: command not found", false],
    ["failed to execute", "Failed to execute child process", false],
    ["another tool's start failure", "Error calling pandoc: Could not start pandoc: x", false],
    ["a start failure not from the runner", "Could not start soffice: No such file", false],
    ["the runner's other error", "Error calling libreoffice: Conversion cancelled", false],
    ["a cancellation", "Conversion cancelled", false],
  ])("%s", (_name, error, missing) => expect(isLibreOfficeMissingError(error)).toBe(missing));
});
