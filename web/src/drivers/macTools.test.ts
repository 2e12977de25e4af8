import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dispatchConversion } from "../converter/dispatcher";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { registerLocalDrivers } from "./register";

registerLocalDrivers();

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "src");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

describe("the drivers of another system's tools", () => {
  it.each([
    ["badge.png", "icns", "ICNS conversion is only supported on macOS"],
    ["photo.jpg", "icns", "ICNS conversion is only supported on macOS"],
    ["voice.wav", "sd2", "afconvert is only available on macOS"],
    ["take.sd2", "aiff", "afconvert is only available on macOS"],
  ])("%s to %s refuses before any file is made", async (name, format, sentence) => {
    const path = join(dir, name);
    writeFileSync(path, "not read at all");
    await expect(dispatchConversion({ name, path }, format, null, () => {}, [], path)).rejects.toThrow(sentence);
    expect(channel.calls.map((c) => c.command)).toEqual([]);
    expect(readdirSync(dir)).toEqual([name]);
  });
});
