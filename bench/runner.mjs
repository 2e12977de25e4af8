// Tool runner benchmarks, side by side in one run: call_local_tool from the
// main window's page against the same ffmpeg command started directly (a
// 2-3 s encode and the shortest run there is), the page's command round
// trip as one piece of the difference, and 100,000 lines of error output
// through the per-run log event (each line once and in order; lines/s).
// FFmpeg prints its lines slower than the program passes them on, so the
// rate is measured with a line source that prints them all at once: a
// managed "ffmpeg" in a second session's home (the runner starts the managed
// copy first) that writes 100,000 ashowinfo-shaped lines and exits. Its rate
// is the program's own path: the reader, the log relay, the event and the
// page's listener.
//   MORVANE_EXE=… node bench/runner.mjs   (needs an X display)
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, makeHome, waitFor } from "../tests/e2e/lib/driver.mjs";
import { figure } from "./pairs.mjs";

const LONG_RUNS = Number(process.env.LONG_RUNS ?? 5);
const SHORT_RUNS = Number(process.env.SHORT_RUNS ?? 40);
const LINES_SECONDS = 146; // sine at 64 samples a frame: about 100,600 ashowinfo lines
const SOURCE_LINES = 100000;
const LINE_RUNS = Number(process.env.LINE_RUNS ?? 3);

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;

// Spawn to exit, both streams drained, as any caller of the tool would.
function direct(args, program = "ffmpeg") {
  return new Promise((ok, fail) => {
    const start = performance.now();
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`${program} ended with ${code}`))));
  });
}

const session = await Session.start();
const scratch = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "mrv-bench-runner-"));
try {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  await session.request("POST", session.s("/timeouts"), { script: 600000 });
  const viaPage = async (args, extra = {}) => {
    const answer = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       window.__VESSA_INTERNALS__.invoke("call_local_tool", { tool: "ffmpeg", args: arguments[0], manualToolPath: "", ...arguments[1] })
         .then(() => done({ ms: performance.now() - start }), (error) => done({ error: String(error) }));`,
      [args, extra],
    );
    if (answer.error) throw new Error(answer.error);
    return answer.ms;
  };
  const owned = async (extension) => {
    const made = await session.invoke("write_temp_file", { fileBytes: [], extension });
    if (!made.ok) throw new Error(made.error);
    return made.value;
  };

  // ---- a 2-3 s encode
  const encode = (output) => [
    "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=14:s=1280x720:r=25",
    "-c:v", "libx264", "-preset", "veryfast", "-threads", "2", output,
  ];
  const pageOut = await owned("mp4");
  const directOut = join(scratch, "direct.mp4");
  await direct(encode(directOut)); // warm the caches once
  const long = { page: [], direct: [] };
  for (let i = 0; i < LONG_RUNS; i++) {
    long.page.push(await viaPage(encode(pageOut)));
    long.direct.push(await direct(encode(directOut)));
  }
  await session.invoke("remove_owned_temp_file", { filePath: pageOut });
  const lp = median(long.page);
  const ld = median(long.direct);
  console.log(`== call_local_tool, a ${(ld / 1000).toFixed(1)} s encode, ${LONG_RUNS} runs each (medians)`);
  console.log(`page ${ms(lp)}  direct ${ms(ld)}  ratio ${(lp / ld).toFixed(3)}x`);

  // ---- the shortest run, and the channel's share of it
  const version = ["-hide_banner", "-version"];
  for (let i = 0; i < 5; i++) await viaPage(version), await direct(version);
  const short = { page: [], direct: [] };
  for (let i = 0; i < SHORT_RUNS; i++) {
    short.page.push(await viaPage(version));
    short.direct.push(await direct(version));
  }
  // Timed as a batch: single round trips are below the page clock's resolution.
  const roundTrips = [];
  for (let i = 0; i < 5; i++) {
    roundTrips.push(
      await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         (async () => {
           const start = performance.now();
           for (let i = 0; i < 200; i++) await window.__VESSA_INTERNALS__.invoke("plugin:app|name", {});
           done((performance.now() - start) / 200);
         })();`,
      ),
    );
  }
  const sp = median(short.page);
  const sd = median(short.direct);
  console.log(`== call_local_tool, ffmpeg -hide_banner -version, ${SHORT_RUNS} runs each (medians)`);
  console.log(`page ${ms(sp)}  direct ${ms(sd)}  added ${ms(sp - sd)}`);
  console.log(`  of which the command round trip (plugin:app|name, 5 x 200 runs): ${ms(median(roundTrips))}`);
  console.log(`  the native side's own pieces: see "tool runner pieces" below (bench/tool_runner.cpp)`);

  // ---- 100,000 lines of error output, FFmpeg's own rate for reference
  const lineArgs = [
    "-hide_banner", "-nostats", "-f", "lavfi", "-i", `sine=d=${LINES_SECONDS}:samples_per_frame=64`, "-af", "ashowinfo", "-f", "null", "-",
  ];
  const ffmpegLines = await linesThroughPage(session, lineArgs);
  const startDirect = performance.now();
  await direct(lineArgs);
  const directMs = performance.now() - startDirect;
  console.log(`== ffmpeg's ${ffmpegLines.count} ashowinfo lines through the per-run event: ${ffmpegLines.inOrder ? "each once and in order" : "OUT OF ORDER OR REPEATED"}; ` +
    `answered after ${ms(ffmpegLines.answered)}, the same run directly ${ms(directMs)}: ${(ffmpegLines.answered / directMs).toFixed(2)}x (FFmpeg's own pace)`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
  await session.close();
}

// ---- the program's own rate: a line source faster than FFmpeg
{
  const home = makeHome();
  const tool = join(home.home, ".morvane", "ffmpeg");
  mkdirSync(tool, { recursive: true });
  const source = join(tool, "ffmpeg");
  // Lines of ashowinfo's shape and length, all at once, then a clean exit.
  writeFileSync(
    source,
    `#!/bin/sh\nexec seq -f "[Parsed_ashowinfo_0 @ 0x5581c0a0b0c0] n:%g pts:0 pts_time:0 fmt:s16 channels:1 chlayout:mono rate:44100 nb_samples:64 checksum:9C4A2B71 plane_checksums: [ 9C4A2B71 ]" 0 ${SOURCE_LINES - 1} 1>&2\n`,
  );
  chmodSync(source, 0o755);
  const lineSession = await Session.start({ home });
  try {
    await waitFor("the page", async () => (await lineSession.execute("return document.readyState")) === "complete");
    await lineSession.request("POST", lineSession.s("/timeouts"), { script: 600000 });
    const args = ["-hide_banner", "-nostats", "-f", "lavfi", "-i", "anullsrc", "-f", "null", "-"];
    const runs = [];
    for (let i = 0; i < LINE_RUNS; i++) {
      const page = await linesThroughPage(lineSession, args);
      const bare = await direct(args, source);
      runs.push({ page, bare });
    }
    const last = runs[runs.length - 1].page;
    const complete = runs.every((r) => r.page.count === SOURCE_LINES && r.page.inOrder);
    console.log(`== ${SOURCE_LINES} lines from a line source through the per-run event (the program's path: reader, relay, event, listener), ${LINE_RUNS} runs`);
    console.log(
      `page received ${complete ? "all, each once and in order, in every run" : "MISSING, REPEATED OR OUT OF ORDER LINES"}; ` +
        `${last.atAnswer} of them before the answer; in ${last.own} per-run events; other runs' events: ${last.other}`,
    );
    const rates = runs.map((r) => (r.page.count / r.page.answered) * 1000);
    console.log(`answered after ${ms(median(runs.map((r) => r.page.answered)))}, the source run directly ${ms(median(runs.map((r) => r.bare)))} (medians)`);
    figure({ name: "runner, lines through the page (line source)", value: Math.round(median(rates)), unit: "lines/s", goal: 100000, atLeast: true, digits: 0 });
    console.log(`  (load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`);
  } finally {
    await lineSession.close();
    home.remove();
  }
}

/** One run's lines as the page's listener hears them, counted by their "n:" numbers. */
async function linesThroughPage(on, args) {
  const lines = await on.executeAsync(
    `const done = arguments[arguments.length - 1];
     const frames = [];
     let other = 0, own = 0;
     const api = window.__VESSA_INTERNALS__;
     const runId = api.listen("tool-log://lines", (e) => {
       if (e.payload.logId !== "bench-lines") return void other++;
       own++;
       for (const line of e.payload.lines) {
         const n = /\\bn:(\\d+)/.exec(line);
         if (n && line.includes("ashowinfo")) frames.push(Number(n[1]));
       }
     });
     {
       const start = performance.now();
       api.invoke("call_local_tool", { tool: "ffmpeg", args: arguments[0], manualToolPath: "", logId: "bench-lines" }).then(
         () => {
           const answered = performance.now() - start;
           const atAnswer = frames.length;
           // Events posted before the answer may still be on their way.
           const settle = () => {
             let inOrder = true;
             for (let i = 0; i < frames.length; i++) if (frames[i] !== i) { inOrder = false; break; }
             api.unlisten("tool-log://lines", runId);
             done({ count: frames.length, atAnswer, inOrder, own, other, answered });
           };
           let last = -1;
           const poll = () => (frames.length === last ? settle() : ((last = frames.length), setTimeout(poll, 200)));
           poll();
         },
         (error) => done({ error: String(error) }),
       );
     }`,
    [args],
  );
  if (lines.error) throw new Error(lines.error);
  return lines;
}
