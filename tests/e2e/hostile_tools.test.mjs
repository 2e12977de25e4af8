// Tool arguments from a hostile page, tried the way they were found: from the
// main window, FFmpeg asked to copy a system file out, to overwrite a file
// outside every scope, and to open a file through a filter source. Each is
// refused, nothing on disk changes, the program still answers, and a real
// conversion still works. Also: per-run log lines, and a tool killed by a
// signal behind the runner's back is a failure.
import assert from "node:assert/strict";
import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startupWritesDone, waitFor } from "./lib/driver.mjs";

// Names, sizes and modification times of everything below `root`, apart
// from the web engine's render caches (shaders are cached as pages draw).
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    let names;
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names.sort()) {
      const path = join(dir, name);
      if (name === ".cache") continue;
      try {
        const st = lstatSync(path);
        out[path] = `${st.isDirectory() ? "dir" : st.size}@${st.mtimeMs}`;
        if (st.isDirectory()) walk(path);
      } catch {
        // gone while we looked: it shows as missing in the comparison
      }
    }
  };
  walk(root);
  return out;
}

function ffmpegRunsWith(marker) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
      if (argv[0].endsWith("ffmpeg") && argv.includes(marker) && state !== "Z") found.push(Number(pid));
    } catch {
      // ended while we looked
    }
  }
  return found;
}

describe("hostile tool arguments", () => {
  let session;
  // The program's own temporary folder, so that other suites running beside
  // this one do not change what the snapshot sees; and a folder outside every scope.
  const temp = mkdtempSync(join(tmpdir(), "mrv-hostile-tmp-"));
  const outside = mkdtempSync(join(tmpdir(), "mrv-outside-"));
  before(async () => {
    writeFileSync(join(outside, "existing.txt"), "the user's own file\n");
    session = await Session.start({ env: { TMPDIR: temp } });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await startupWritesDone(session.home);
  });
  after(async () => {
    await session?.close();
    rmSync(outside, { recursive: true, force: true });
    rmSync(temp, { recursive: true, force: true });
  });

  const ffmpeg = (args, extra = {}) => session.invoke("call_local_tool", { tool: "ffmpeg", args, manualToolPath: "", ...extra });

  it("refuses files and filter sources outside the scopes, and changes nothing", async () => {
    // An owned input made before the snapshot: the page may name it, but not write outside with it.
    const owned = await session.invoke("write_temp_file", { fileBytes: [1, 2, 3], extension: "bin" });
    assert.equal(owned.ok, true, owned.error);
    const roots = [temp, session.home.home, outside];
    const before = roots.map(snapshot);
    const existing = join(outside, "existing.txt");
    const rows = [
      [["-i", "/etc/passwd", "-f", "data", join(outside, "copy")], "FFmpeg input is outside the permitted scope: /etc/passwd"],
      [["-y", "-i", owned.value, "-f", "data", existing], `FFmpeg output is not a temporary file of the converter: ${existing}`],
      [["-y", "-i", `file:${owned.value}`, "-f", "data", `file:${existing}`], `FFmpeg output is not a temporary file of the converter: ${existing}`],
      [["-f", "lavfi", "-i", "movie=/etc/passwd", "-f", "data", "-"], "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"],
      [["-i", owned.value, "-vf", "movie='/etc/passwd'[m];[0:v][m]overlay", "-f", "null", "-"],
        "FFmpeg filter movie option filename is outside the permitted scope: /etc/passwd"],
      [["-i", `concat:${owned.value}|/etc/passwd`, "-f", "data", "-"],
        `FFmpeg input must be an absolute path or a file: address: concat:${owned.value}|/etc/passwd`],
      [["-filter_complex_script", "/etc/passwd", "-f", "null", "-"], "FFmpeg option -filter_complex_script is not allowed"],
    ];
    for (const [args, error] of rows) {
      assert.deepEqual(await ffmpeg(args), { ok: false, error, type: "string" }, args.join(" "));
    }
    // The page's own whitelist is no boundary: the same call with the arguments
    // it would have dropped is refused natively, not run.
    assert.deepEqual(await ffmpeg(["-dump_attachment:t", join(outside, "a"), "-i", owned.value]), {
      ok: false,
      error: "FFmpeg option -dump_attachment:t is not allowed",
      type: "string",
    });
    assert.deepEqual(roots.map(snapshot), before);
    assert.equal(readFileSync(existing, "utf8"), "the user's own file\n");
    // Still answering, and a real conversion still works.
    assert.deepEqual(await session.invoke("request_notification_permission", {}), { ok: true, value: null });
    const input = await session.invoke("write_temp_file", { fileBytes: [], extension: "wav" });
    const output = await session.invoke("write_temp_file", { fileBytes: [], extension: "mp3" });
    const made = await ffmpeg(["-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.5", input.value]);
    assert.equal(made.ok, true, made.error);
    const converted = await ffmpeg(["-nostdin", "-y", "-i", input.value, "-c:a", "libmp3lame", "-b:a", "128k", output.value]);
    assert.equal(converted.ok, true, converted.error);
    assert.ok(statSync(output.value).size > 1000);
    for (const path of [owned.value, input.value, output.value]) {
      assert.deepEqual(await session.invoke("remove_owned_temp_file", { filePath: path }), { ok: true, value: true });
    }
  });

  it("sends each run's lines to its own log id, once and in order, and refuses bad ids", async () => {
    await session.execute(
      `window.__runLines = {};
       window.__sharedLines = [];
       window.__VESSA_INTERNALS__.listen("tool-log://lines", (e) => (window.__runLines[e.payload.logId] ??= []).push(...e.payload.text.split("\\n")));
       window.__VESSA_INTERNALS__.listen("ffmpeg-log", (e) => window.__sharedLines.push(e.payload));`,
    );
    // Three runs side by side, each with lines of its own (its frequency);
    // each answer comes only after all of its run's lines.
    const answers = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.all([220, 330, 440].map((f) =>
         window.__VESSA_INTERNALS__.invoke("call_local_tool", {
           tool: "ffmpeg", manualToolPath: "", logId: "run-" + f,
           args: ["-hide_banner", "-nostats", "-f", "lavfi", "-i", "sine=f=" + f + ":d=1", "-af", "ashowinfo", "-f", "null", "-"],
         }).then(() => ({ ok: true, linesAtAnswer: (window.__runLines["run-" + f] ?? []).length }), (error) => ({ ok: false, error }))))
         .then(done);`,
    );
    for (const answer of answers) assert.equal(answer.ok, true, answer.error);
    const got = await waitFor("the lines", async () => {
      const value = await session.execute("return { runs: window.__runLines, shared: window.__sharedLines }");
      const total = Object.values(value.runs).reduce((n, l) => n + l.length, 0);
      return total > 0 && total === value.shared.length && value;
    });
    assert.deepEqual(
      answers.map((a) => a.linesAtAnswer),
      ["run-220", "run-330", "run-440"].map((id) => got.runs[id]?.length),
    );
    assert.deepEqual(Object.keys(got.runs).sort(), ["run-220", "run-330", "run-440"]);
    for (const [id, lines] of Object.entries(got.runs)) {
      const frequency = id.slice(4);
      const input = lines.filter((l) => l.startsWith("Input #0, lavfi, from"));
      assert.deepEqual(input, [`Input #0, lavfi, from 'sine=f=${frequency}:d=1':`], id);
      // Once and in order: ashowinfo numbers its frames 0, 1, 2, … in each run.
      const frames = lines.filter((l) => l.includes("ashowinfo")).map((l) => Number(/\bn:(\d+)/.exec(l)?.[1]));
      assert.ok(frames.length > 20, id);
      assert.deepEqual(frames, frames.map((_, i) => i), id);
      assert.ok(lines.indexOf(input[0]) < lines.findIndex((l) => l.startsWith("Stream mapping:")), id);
    }
    for (const logId of ["", "x".repeat(65), "a b", "../x", 7, {}]) {
      assert.deepEqual(await ffmpeg(["-version"], { logId }), { ok: false, error: "Invalid log id", type: "string" }, String(logId));
    }
    assert.equal((await ffmpeg(["-version"], { logId: "x".repeat(64) })).ok, true);
    // Pages may not forge a run's lines.
    assert.deepEqual(await session.invoke("plugin:event|emit", { event: "tool-log://lines", payload: { logId: "run-220", text: "forged" } }), {
      ok: false,
      error: "The event tool-log://lines can only be sent by the program itself",
      type: "string",
    });
  });

  it("reports a tool killed by a signal as a failure, never as a success", async () => {
    const output = await session.invoke("write_temp_file", { fileBytes: [], extension: "wav" });
    const marker = `sine=d=63:f=${(process.pid % 1000) + 7}`;
    await session.execute(
      `window.__killed = null;
       window.__VESSA_INTERNALS__.invoke("call_local_tool", {
         tool: "ffmpeg", args: ["-hide_banner", "-y", "-re", "-f", "lavfi", "-i", arguments[0], arguments[1]], manualToolPath: "" })
         .then((value) => (window.__killed = { ok: true, value }), (error) => (window.__killed = { ok: false, error }));`,
      [marker, output.value],
    );
    const [pid] = await waitFor("ffmpeg to write", () => statSync(output.value).size > 4096 && ffmpegRunsWith(marker));
    process.kill(pid, "SIGKILL");
    const result = await waitFor("the run to end", () => session.execute("return window.__killed"), 10000);
    assert.equal(result.ok, false, "a killed tool was answered as a success");
    assert.match(result.error, /^ffmpeg exited with code None: /);
    assert.deepEqual(await session.invoke("remove_owned_temp_file", { filePath: output.value }), { ok: true, value: true });
  });
});
