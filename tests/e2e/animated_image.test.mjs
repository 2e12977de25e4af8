// Animated WebP preparation through the page's channel of the real
// executable: the APNG that comes back keeps every frame's delay, and a file
// the page may not name is refused with the one sentence.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, waitFor } from "./lib/driver.mjs";

// Each APNG frame's delay in milliseconds, from its fcTL chunk.
function apngDelays(bytes) {
  const delays = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const size = bytes.readUInt32BE(at);
    if (bytes.toString("latin1", at + 4, at + 8) === "fcTL") {
      const num = bytes.readUInt16BE(at + 28);
      const den = bytes.readUInt16BE(at + 30) || 100;
      delays.push((1000 * num) / den);
    }
    at += 12 + size;
  }
  return delays;
}

// Each ANMF frame's duration in milliseconds, 0 counted as 1, read straight
// from the WebP's chunks (ImageMagick's writer does not keep the delays it
// was given, so the file itself is the reference).
function webpDurations(bytes) {
  const durations = [];
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("latin1", at, at + 4) === "ANMF") durations.push(bytes.readUIntLE(at + 8 + 12, 3) || 1);
    at += 8 + size + (size % 2);
  }
  return durations;
}

describe("animated WebP preparation", () => {
  let session;
  let folder;
  let sample;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "morvane-anim-e2e-"));
    sample = join(folder, "moving.webp");
    execFileSync("convert", [
      "-delay", "10", "-size", "8x6", "xc:red", "-delay", "100", "xc:lime", "-delay", "25", "xc:blue",
      "-loop", "0", sample,
    ]);
    session = await Session.start();
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(async () => {
    await session?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("answers an APNG that keeps each frame's delay", async () => {
    const made = await session.invoke("write_temp_file", { fileBytes: [...readFileSync(sample)], extension: "webp" });
    assert.equal(made.ok, true, JSON.stringify(made));
    let output;
    try {
      const answer = await session.invoke("prepare_animated_image", { inputPath: made.value });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      output = answer.value;
      assert.match(output, /\/vessa-temp-[0-9a-f-]{36}\.png$/);
      const durations = webpDurations(readFileSync(sample));
      assert.equal(durations.length, 3);
      assert.deepEqual(apngDelays(readFileSync(output)), durations);
    } finally {
      assert.ok((await session.invoke("remove_owned_temp_file", { filePath: made.value })).ok);
      if (output) assert.ok((await session.invoke("remove_owned_temp_file", { filePath: output })).ok);
    }
  });

  it("refuses a file outside every scope with the one sentence", async () => {
    for (const inputPath of [sample, join(folder, "missing.webp"), "moving.webp"]) {
      assert.deepEqual(await session.invoke("prepare_animated_image", { inputPath }), {
        ok: false,
        error: "The selected image is no longer available",
        type: "string",
      });
    }
  });
});
