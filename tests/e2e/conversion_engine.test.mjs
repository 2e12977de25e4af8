// The conversion engine through the page's channel: a real ffmpeg run
// streams its error lines as "ffmpeg-log" events, and a cancel ends a long
// run with "Conversion cancelled" and leaves no child behind.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { Session, waitFor } from "./lib/driver.mjs";

// ffmpeg processes whose command line carries this run's marker.
function ffmpegRunsWith(marker) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
      if (argv[0].endsWith("ffmpeg") && argv.includes(marker) && state !== "Z") found.push(pid);
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

describe("conversion engine", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await session.execute(
      `window.__ffmpegLines = [];
       window.__VESSA_INTERNALS__.listen("ffmpeg-log", (e) => window.__ffmpegLines.push(e.payload));`,
    );
  });
  after(() => session?.close());

  it("streams ffmpeg's error lines to the page and answers its output", async () => {
    const answer = await session.invoke("call_local_tool", {
      tool: "ffmpeg",
      args: ["-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=d=0.2", "-f", "framemd5", "-"],
      manualToolPath: "",
    });
    assert.equal(answer.ok, true, answer.error);
    assert.match(answer.value, /^#format: frame checksums\n/);
    const lines = await waitFor("the log lines", async () => {
      const got = await session.execute("return window.__ffmpegLines");
      return got.some((l) => l.startsWith("Output #0, framemd5")) && got;
    });
    const at = (start) => lines.findIndex((l) => l.startsWith(start));
    assert.ok(at("Input #0, lavfi") >= 0, lines.join("\n"));
    assert.ok(at("Input #0, lavfi") < at("Stream mapping:"));
    assert.ok(at("Stream mapping:") < at("Output #0, framemd5"));
    assert.ok(lines.every((l) => typeof l === "string" && l === l.trim() && l !== ""));
  });

  it("cancels a long run with its whole process group", async () => {
    const id = "e2e-cancel-" + process.pid;
    const marker = `sine=d=61:f=${process.pid % 1000}`;
    assert.deepEqual(await session.invoke("begin_conversion", { conversionId: id }), { ok: true, value: null });
    await session.execute(
      `window.__ffmpegLines = [];
       window.__longRun = null;
       window.__VESSA_INTERNALS__.invoke("call_local_tool", {
         tool: "ffmpeg", args: ["-hide_banner", "-re", "-f", "lavfi", "-i", arguments[0], "-f", "null", "-"],
         manualToolPath: "", conversionId: arguments[1] })
         .then((value) => (window.__longRun = { ok: true, value }), (error) => (window.__longRun = { ok: false, error }));`,
      [marker, id],
    );
    await waitFor("ffmpeg to start", async () => (await session.execute("return window.__ffmpegLines.length")) > 0);
    assert.equal(ffmpegRunsWith(marker).length, 1);
    assert.deepEqual(await session.invoke("cancel_conversion", { conversionId: id }), { ok: true, value: null });
    const result = await waitFor("the run to end", () => session.execute("return window.__longRun"), 10000);
    assert.deepEqual(result, { ok: false, error: "Conversion cancelled" });
    assert.deepEqual(ffmpegRunsWith(marker), []);
    assert.deepEqual(await session.invoke("finish_conversion", { conversionId: id }), { ok: true, value: null });
    // Finished: the id is unknown again.
    assert.deepEqual(await session.invoke("cancel_conversion", { conversionId: id }), {
      ok: false,
      error: "Conversion cancelled",
      type: "string",
    });
  });
});

describe("closing a window", () => {
  it("cancels the conversions registered under it and leaves no child", async () => {
    const session = await Session.start();
    try {
      await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
      // A second window keeps the program running, so what ends the run is
      // the window's own clean-up, not the program's exit.
      // (The log and settings windows close with the main window.)
      assert.deepEqual(await session.invoke("test_open_window", { label: "tool-setup" }), { ok: true, value: null });
      const id = "e2e-close-" + process.pid;
      const marker = `sine=d=62:f=${(process.pid % 1000) + 1}`;
      assert.deepEqual(await session.invoke("begin_conversion", { conversionId: id }), { ok: true, value: null });
      await session.execute(
        `window.__VESSA_INTERNALS__.invoke("call_local_tool", {
           tool: "ffmpeg", args: ["-hide_banner", "-re", "-f", "lavfi", "-i", arguments[0], "-f", "null", "-"],
           manualToolPath: "", conversionId: arguments[1] });`,
        [marker, id],
      );
      await waitFor("ffmpeg to start", () => ffmpegRunsWith(marker).length === 1);
      await session.execute("setTimeout(() => window.__VESSA_INTERNALS__.invoke('plugin:window|close', {}), 50); return null");
      await waitFor("the run to be killed", () => ffmpegRunsWith(marker).length === 0, 10000);
      await session.switchToLabel("tool-setup");
      assert.equal(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"), "tool-setup");
    } finally {
      await session.close();
    }
  });
});
