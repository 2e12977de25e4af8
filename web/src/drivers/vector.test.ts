import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { vector_local } from "./vector";

// The native converter stands in as a handler: it writes its input's name
// into the output, or fails with a sentence.
let channel: TestChannel;
let failWith: string | null;
beforeEach(() => {
  failWith = null;
  channel = installTestChannel({
    convert_vector_graphic: ({ inputPath, outputPath }) => {
      if (failWith) throw failWith;
      writeFileSync(outputPath as string, `from ${readFileSync(inputPath as string, "utf8")}`);
      return null;
    },
  });
});
afterEach(() => channel.remove());

const calls = () => channel.calls.filter((c) => c.command === "convert_vector_graphic").map((c) => c.args);
const leftovers = () => readdirSync(channel.tempDir);

describe("vector_local", () => {
  it("converts a file with a path into a new owned output, passing the format lower-cased and the arguments", async () => {
    const picked = mkdtempSync(join(tmpdir(), "picked-"));
    const source = join(picked, "logo.png");
    writeFileSync(source, "png bytes");
    try {
      const out = await vector_local({ name: "logo.png", path: source }, "SVGZ", null, () => {}, ["-tracekit_preset", "logo"], source, "/home/u/chosen.svgz");
      expect(out.filename).toBe("logo.svgz");
      expect(out.tempFilePath).not.toBe("/home/u/chosen.svgz");
      expect(out.tempFilePath!.startsWith(channel.tempDir)).toBe(true);
      expect(readFileSync(out.tempFilePath!, "utf8")).toBe("from png bytes");
      expect(calls()).toEqual([
        { inputPath: source, outputPath: out.tempFilePath, outputFormat: "svgz", extraArgs: ["-tracekit_preset", "logo"] },
      ]);
      expect(leftovers()).toEqual([out.tempFilePath!.split("/").pop()]);
      expect(existsSync(source)).toBe(true);
    } finally {
      rmSync(picked, { recursive: true, force: true });
    }
  });

  it("copies a page file for the converter and removes the copy once done", async () => {
    const file = new File(["<svg/>"], "drawing.svg");
    const out = await vector_local(file, "png", null, () => {}, [], null, null);
    expect(readFileSync(out.tempFilePath!, "utf8")).toBe("from <svg/>");
    const input = calls()[0]!.inputPath as string;
    expect(input.endsWith(".svg")).toBe(true);
    expect(existsSync(input)).toBe(false);
    expect(leftovers()).toEqual([out.tempFilePath!.split("/").pop()]);
  });

  it("fails with the converter's sentence and leaves neither the copy nor the output", async () => {
    failWith = "Failed to parse SVG /tmp/x.svg: bad";
    const lines: string[] = [];
    const file = new File(["nope"], "broken.svg");
    await expect(vector_local(file, "png", null, (l) => lines.push(l), [], null, null)).rejects.toThrow(failWith);
    expect(leftovers()).toEqual([]);
    expect(lines).toContain(`Vector conversion failed: ${failWith}`);
  });
});
