// Tool runner benchmarks, side by side in one run: call_local_tool from the
// main window's page against the same ffmpeg command started directly (a
// 2-3 s encode and the shortest run there is), the page's command round
// trip as one piece of the difference, and 100,000 lines of error output
// through the per-run log event (each line once and in order; lines/s).
//   MORVANE_EXE=… node bench/runner.mjs   (needs an X display)
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, waitFor } from "../tests/e2e/lib/driver.mjs";
import { figure } from "./pairs.mjs";

const LONG_RUNS = Number(process.env.LONG_RUNS ?? 5);
const SHORT_RUNS = Number(process.env.SHORT_RUNS ?? 40);
const LINES_SECONDS = 146; // sine at 64 samples a frame: about 100,600 ashowinfo lines

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;

// Spawn to exit, both streams drained, as any caller of the tool would.
function direct(args) {
  return new Promise((ok, fail) => {
    const start = performance.now();
    const child = spawn("ffmpeg", args, { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 ? ok(performance.now() - start) : fail(new Error(`ffmpeg ended with ${code}`))));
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

  // ---- 100,000 lines of error output
  const lineArgs = [
    "-hide_banner", "-nostats", "-f", "lavfi", "-i", `sine=d=${LINES_SECONDS}:samples_per_frame=64`, "-af", "ashowinfo", "-f", "null", "-",
  ];
  let directLines = 0;
  await new Promise((ok, fail) => {
    const child = spawn("ffmpeg", lineArgs, { stdio: ["ignore", "ignore", "pipe"] });
    let rest = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (d) => {
      const parts = (rest + d).split(/[\r\n]/);
      rest = parts.pop();
      directLines += parts.filter((l) => l.includes("ashowinfo") && /\bn:\d+/.test(l)).length;
    });
    child.on("error", fail);
    child.on("close", ok);
  });
  const startDirect = performance.now();
  await direct(lineArgs);
  const directMs = performance.now() - startDirect;
  const lines = await session.executeAsync(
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
    [lineArgs],
  );
  if (lines.error) throw new Error(lines.error);
  console.log(`== ${directLines} lines of ffmpeg error output through the per-run event`);
  console.log(
    `page received ${lines.count} (${lines.count === directLines ? "all" : "MISSING SOME"}), ` +
      `${lines.inOrder ? "each once and in order" : "OUT OF ORDER OR REPEATED"}, ${lines.atAnswer} of them before the answer; ` +
      `in ${lines.own} per-run events (the page listens to its run's events alone, as the converter does); other runs' events: ${lines.other}`,
  );
  // The rate cannot pass the tool's own: the pair says how near the page comes to it.
  console.log(`run answered after ${ms(lines.answered)}, the same run directly ${ms(directMs)}: ${(lines.answered / directMs).toFixed(2)}x the direct run`);
  figure({ name: "runner, lines through the page", value: Math.round((lines.count / lines.answered) * 1000), unit: "lines/s", goal: 100000, atLeast: true, digits: 0 });
} finally {
  rmSync(scratch, { recursive: true, force: true });
  await session.close();
}
