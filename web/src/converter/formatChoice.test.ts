import { describe, expect, it } from "vitest";
import { choiceForInputs, NO_FORMAT_CHOICE, pickedFormat } from "./formatChoice";
import { rankedOutputGroups } from "./outputFormats";

const firstOffered = (inputs: string[]) => rankedOutputGroups(inputs)[0]!.options[0]!.value;

describe("the output format choice", () => {
  it.each([
    ["new files without a pick take the first offered format", NO_FORMAT_CHOICE, ["wav"], firstOffered(["wav"]), null],
    ["a pick made for the same input formats comes back", pickedFormat("flac", ["wav"]), ["wav"], "flac", "flac"],
    ["a pick made for other input formats is forgotten", pickedFormat("flac", ["wav"]), ["png"], firstOffered(["png"]), null],
    ["a pick the new files cannot reach gives way to the first offered", pickedFormat("mp4", ["cbz"]), ["cbz"], firstOffered(["cbz"]), "mp4"],
  ])("%s", (_case, before, inputs, format, remembered) => {
    const after = choiceForInputs(before, inputs);
    expect(after.format).toBe(format);
    expect(after.remembered?.format ?? null).toBe(remembered);
  });

  it("an emptied list keeps the format and the pick", () => {
    const picked = pickedFormat("cbt", ["cbz"]);
    expect(choiceForInputs(picked, [])).toBe(picked);
  });

  it("the pick is what the choice holds, for the inputs it was made for", () => {
    expect(pickedFormat("cbt", ["cbz"])).toEqual({ format: "cbt", remembered: { format: "cbt", inputKey: "cbz" } });
  });
});
