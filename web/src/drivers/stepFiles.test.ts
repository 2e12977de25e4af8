import { existsSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { stepOutput } from "./stepFiles";

let channel: TestChannel;
beforeEach(() => (channel = installTestChannel()));
afterEach(() => channel.remove());

describe("stepOutput", () => {
  it.each([
    ["/x/out.pdf", true, "/x/out.pdf"],
    ["/x/dir", true, "/x/dir/a.pdf"],
    ["/x/dir/", true, "/x/dir/a.pdf"],
    // LibreOffice's given output is always the file itself.
    ["/x/out", false, "/x/out"],
  ])("%s (folder allowed: %s) writes to %s and makes nothing", async (given, intoFolder, expected) => {
    const out = await stepOutput(given, "a.pdf", "pdf", () => {}, { intoFolder });
    expect(out).toEqual({ path: expected, created: null });
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("without a given output makes a new empty owned file with the extension", async () => {
    const lines: string[] = [];
    const out = await stepOutput(null, "a.pdf", "pdf", (l) => lines.push(l));
    expect(out.created).toBe(out.path);
    expect(out.path.endsWith(".pdf") && existsSync(out.path)).toBe(true);
    expect(lines).toEqual([`Created temporary output file: ${out.path}`]);
  });
});
