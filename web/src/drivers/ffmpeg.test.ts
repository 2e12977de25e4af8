import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { beginConversionSession } from "../converter/session";
import { host, setHost } from "../converter/host";
import {
  alacLayoutArgs,
  ffmpeg_local,
  FFMPEG_MISSING,
  formatFfmpegCommandArguments,
  isFfmpegMissingExecutableError,
  isFfmpegMissingExecutableResult,
  withPreviewStart,
} from "./ffmpeg";
import { makeInput, makeWorkDir, probe, runFfmpeg } from "./ffmpegRun.testkit";
import { parseSourceHeaders } from "../controls/sourceProbe";
import { quickEntries } from "../settings/quickPanel";
import { optionList, type SettingsContext } from "../settings/conversionSettings";

let channel: TestChannel;
let work: ReturnType<typeof makeWorkDir>;
beforeEach(() => {
  channel = installTestChannel();
  work = makeWorkDir();
});
afterEach(() => {
  channel.remove();
  work.remove();
});

const pathFile = (path: string, name = path.split("/").pop()!) => ({ name, path });
const toolCalls = () => channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.args as string[]);

function makeWav(name = "tone.wav", seconds = 1): string {
  const path = join(work.dir, name);
  const r = runFfmpeg(["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=44100:d=${seconds}`, path]);
  if (r.status !== 0) throw new Error(r.stderr);
  return path;
}

describe("ffmpeg_local with the real ffmpeg", () => {
  it("converts a WAV to MP3, lower-cases the name and leaves only the output", async () => {
    const wav = makeWav("Tone.WAV");
    const lines: string[] = [];
    const result = await ffmpeg_local(pathFile(wav), "MP3", null, (l) => lines.push(l), [], wav, null);
    expect(result.filename).toBe("Tone.mp3");
    expect(probe(result.tempFilePath!).streams.map((s) => s.codec_name)).toEqual(["mp3"]);
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
    const [command] = toolCalls();
    expect(command!.slice(0, 4)).toEqual(["-nostdin", "-y", "-i", wav]);
    expect(command!.at(-1)).toBe(result.tempFilePath);
    expect(lines).toContain(`Using original file path: ${wav}`);
    // ffmpeg's own error output reaches the log through the run's "tool-log://lines" events.
    expect(lines.some((l) => l.startsWith("Output #0, mp3"))).toBe(true);
  });

  // What the quick panel and the dialog show for an unset audio bitrate is what the file gets.
  it.each([
    // [name, source, target, shown kbps]
    ["CD-rate stereo WAV to MP3", "sine=frequency=440:sample_rate=44100:d=2", 2, "mp3", 192],
    ["11 kHz mono WAV to MP3 (the encoder's own pick was 16 kb/s)", "sine=frequency=440:sample_rate=11025:d=2", 1, "mp3", 64],
    ["22 kHz mono WAV to MP3", "sine=frequency=440:sample_rate=22050:d=2", 1, "mp3", 160],
    ["48 kHz stereo WAV to Ogg", "sine=frequency=440:sample_rate=48000:d=2", 2, "ogg", 128],
  ])("%s: the run writes the bitrate the settings show", async (_name, source, channels, target, shown) => {
    const wav = join(work.dir, "tone.wav");
    expect(runFfmpeg(["-f", "lavfi", "-i", source, "-ac", String(channels), wav]).status).toBe(0);
    const headers = spawnSync("ffmpeg", ["-hide_banner", "-i", wav], { encoding: "utf8" }).stderr;
    const media = [{ ...parseSourceHeaders(headers), encoderPixels: null }];
    const ctx: SettingsContext = { inputFormat: "wav", inputFormats: ["wav"], outputFormat: target, fileType: "audio", media };
    const quick = quickEntries(ctx, optionList(ctx, "", {}), null).flatMap((e) => e.elements).find((o) => o.key === "b:a");
    const dialog = optionList(ctx, "", {}).find((o) => o.key === "b:a");
    expect([quick?.default, dialog?.default]).toEqual([shown, shown]);

    const result = await ffmpeg_local(pathFile(wav), target, null, () => {}, [], wav, null);
    const rate = spawnSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", result.tempFilePath!], { encoding: "utf8" });
    const written = Number(rate.stdout.trim());
    // Ogg Vorbis is variable: its nominal rate is within a few percent of the target.
    expect(Math.abs(written / 1000 - shown) / shown).toBeLessThan(target === "ogg" ? 0.15 : 0.01);
  });

  it("leaves a bitrate or quality the settings give alone", async () => {
    const wav = makeWav();
    for (const args of [["-b:a", "96k"], ["-q:a", "4"]]) {
      await ffmpeg_local(pathFile(wav), "mp3", null, () => {}, args, wav, null);
      const command = toolCalls().at(-1)!;
      expect(command.filter((a) => a === "-b:a" || a === "-q:a")).toEqual([args[0]]);
    }
  });

  it("writes a page file's bytes to an owned copy and removes it afterwards", async () => {
    const wav = makeWav();
    const bytes = new Uint8Array(execFileSync("cat", [wav]));
    const file = new File([bytes], "page.wav", { type: "audio/wav" });
    const result = await ffmpeg_local(file, "flac", null, () => {}, [], null, null);
    expect(probe(result.tempFilePath!).streams[0]!.codec_name).toBe("flac");
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
  });

  it("adds H.264 defaults for a video container and keeps a caller-given output on failure", async () => {
    const mov = join(work.dir, "clip.mov");
    makeInput(mov, ["-c:v", "mpeg4", "-c:a", "aac"]);
    const result = await ffmpeg_local(pathFile(mov), "mp4", null, () => {}, [], mov, null);
    const [command] = toolCalls();
    expect(command).toEqual(expect.arrayContaining(["-pix_fmt", "yuv420p", "-movflags", "+faststart", "-profile:v", "main"]));
    expect(probe(result.tempFilePath!).streams.map((s) => s.codec_name).sort()).toEqual(["aac", "h264"]);

    const given = join(work.dir, "given.mp4");
    writeFileSync(given, "keep me");
    await expect(ffmpeg_local(pathFile(mov), "mp4", null, () => {}, ["-c:v", "no_such_encoder"], mov, given)).rejects.toThrow(
      /^FFmpeg conversion failed: /,
    );
    expect(existsSync(given)).toBe(true);
  });

  it("removes a driver-made output when the run fails", async () => {
    const wav = makeWav();
    await expect(ffmpeg_local(pathFile(wav), "mp3", null, () => {}, ["-c:a", "no_such_encoder"], wav, null)).rejects.toThrow(
      /^FFmpeg conversion failed: /,
    );
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("runs the GIF palette pipeline and removes the palette", async () => {
    const mp4 = join(work.dir, "clip.mp4");
    makeInput(mp4, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]);
    const result = await ffmpeg_local(pathFile(mp4), "gif", null, () => {}, ["-r", "5"], mp4, null);
    const [palette, gif] = toolCalls();
    expect(palette!.at(-1)).toMatch(/\.png$/);
    expect(palette).not.toContain("-nostdin");
    expect(gif).toContain("-filter_complex");
    expect(probe(result.tempFilePath!).streams[0]!.codec_name).toBe("gif");
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
  });

  it("encodes two passes and removes the pass logs", async () => {
    const mp4 = join(work.dir, "clip.mp4");
    makeInput(mp4, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]);
    const result = await ffmpeg_local(pathFile(mp4), "mp4", null, () => {}, ["-crf", "30", "-two_pass"], mp4, null);
    const [pass1, pass2] = toolCalls();
    expect(pass1).toEqual(expect.arrayContaining(["-pass", "1", "-an", "-b:v", "500k"]));
    expect(pass1).not.toContain("-crf");
    expect(pass2).toEqual(expect.arrayContaining(["-pass", "2"]));
    expect(probe(result.tempFilePath!).streams.some((s) => s.codec_name === "h264")).toBe(true);
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
  });

  it("keeps 8-bit RGB for a lossless PNG still in MP4", async () => {
    const png = join(work.dir, "still.png");
    expect(runFfmpeg(["-f", "lavfi", "-i", "testsrc=s=32x32:d=1", "-frames:v", "1", "-pix_fmt", "rgb24", png]).status).toBe(0);
    await ffmpeg_local(pathFile(png), "mp4", null, () => {}, ["-crf", "0"], png, null);
    const [command] = toolCalls();
    expect(command).toEqual(expect.arrayContaining(["-c:v", "libx264rgb", "-qp", "0"]));
    expect(command).not.toContain("-crf");
  });

  it("fails with the missing-FFmpeg sentence when the tool cannot start", async () => {
    channel.handlers.call_local_tool = () => Promise.reject("Error calling ffmpeg: Could not start /nowhere/ffmpeg");
    const wav = makeWav();
    await expect(ffmpeg_local(pathFile(wav), "mp3", null, () => {}, [], wav, null)).rejects.toThrow(FFMPEG_MISSING);
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses a bad preview start before making any file", async () => {
    for (const start of ["-1", "soon"]) {
      await expect(ffmpeg_local(pathFile("/x/a.wav"), "mp3", null, () => {}, ["-mrv-preview-start", start], "/x/a.wav")).rejects.toThrow(
        /^Invalid preview start time$/,
      );
    }
    expect(channel.calls).toEqual([]);
  });

  it("ends with a cancellation, kills the child and removes its files", async () => {
    const wav = makeWav("long.wav", 600);
    const session = await beginConversionSession(true);
    const run = ffmpeg_local(pathFile(wav), "flac", null, () => {}, ["-af", "aresample=192000,aresample=44100"], wav, null);
    while (channel.liveChildren() === 0) await new Promise((r) => setTimeout(r, 10));
    await session.cancel();
    await expect(run).rejects.toThrow("FFmpeg conversion failed: Conversion cancelled");
    await session.finish();
    expect(channel.liveChildren()).toBe(0);
    expect(channel.liveTempFiles()).toEqual([]);
  }, 120_000);
});

describe("the trips before a run", () => {
  it("asks for the source's file facts beside FFmpeg's saved location, not after it", async () => {
    const wav = makeWav();
    const base = host();
    const asked: string[] = [];
    let release = () => {};
    const located = new Promise<void>((resolve) => (release = resolve));
    setHost({
      ...base,
      setting: async (key) => {
        if (key === "ffmpeg_install_location") await located;
        return base.setting(key);
      },
      stat: (path) => {
        asked.push(path);
        return base.stat(path);
      },
    });
    try {
      const run = ffmpeg_local(pathFile(wav), "mp3", null, () => {}, [], wav, null);
      await vi.waitFor(() => expect(asked).toContain(wav));
      expect(toolCalls()).toHaveLength(0);
      release();
      const result = await run;
      expect(probe(result.tempFilePath!).streams.map((s) => s.codec_name)).toEqual(["mp3"]);
      // The facts asked for once serve the probe's cache key.
      expect(asked.filter((p) => p === wav)).toHaveLength(1);
    } finally {
      release();
      setHost(base);
    }
  });

  it.each([
    // [name, microtask turns the file facts take, early jobs]
    ["headers read already, facts answered at once: one run, no job of its own", 0, 0],
    ["headers read already, facts answered a few turns late: still one run, no job of its own", 20, 0],
  ])("%s", async (_name, turns, early) => {
    const wav = makeWav();
    const base = host();
    await ffmpeg_local(pathFile(wav), "mp3", null, () => {}, [], wav, null);
    const before = channel.calls.length;
    setHost({
      ...base,
      stat: async (path) => {
        for (let i = 0; i < turns; i++) await Promise.resolve();
        return base.stat(path);
      },
    });
    try {
      const result = await ffmpeg_local(pathFile(wav), "mp3", null, () => {}, [], wav, null);
      const calls = channel.calls.slice(before);
      expect(calls.filter((c) => c.command === "compression_source_headers")).toHaveLength(0);
      expect(calls.filter((c) => c.command === "begin_conversion")).toHaveLength(early);
      expect(calls.filter((c) => c.command === "call_local_tool")).toHaveLength(1);
      expect(probe(result.tempFilePath!).streams.map((s) => s.codec_name)).toEqual(["mp3"]);
    } finally {
      setHost(base);
    }
  });
});

describe("a run started beside the source's header read", () => {
  // The header read answers only once an FFmpeg run has started, so the run
  // cannot have waited for it; `release` lets it answer sooner.
  function holdHeadersUntilARun() {
    const read = channel.handlers.compression_source_headers!;
    const run = channel.handlers.call_local_tool!;
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    channel.handlers.call_local_tool = (args) => {
      release();
      return run(args);
    };
    channel.handlers.compression_source_headers = async (args) => {
      await released;
      return read(args);
    };
    return { release };
  }
  const bitRate = (path: string) =>
    Number(
      spawnSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", path], { encoding: "utf8" })
        .stdout.trim(),
    ) / 1000;
  const ids = (command: string) => channel.calls.filter((c) => c.command === command).map((c) => String(c.args.conversionId));

  it.each([
    // [name, source, runs, written kbps]
    ["a 44.1 kHz WAV: the read changes nothing and the run started first is the result", "sine=frequency=440:sample_rate=44100:d=2", 1, 192],
    ["a 22.05 kHz WAV: the read lowers the bitrate, so the first run gives way to the right one", "sine=frequency=440:sample_rate=22050:d=2", 2, 160],
  ])("%s", async (_name, source, runs, kbps) => {
    const wav = join(work.dir, "tone.wav");
    expect(runFfmpeg(["-f", "lavfi", "-i", source, "-ac", "1", wav]).status).toBe(0);
    holdHeadersUntilARun();
    const lines: string[] = [];
    const result = await ffmpeg_local(pathFile(wav), "mp3", null, (l) => lines.push(l), [], wav, null);

    expect(bitRate(result.tempFilePath!)).toBe(kbps);
    const commands = toolCalls();
    expect(commands).toHaveLength(runs);
    expect(commands.at(-1)!.at(-1)).toBe(result.tempFilePath);
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
    expect(channel.liveChildren()).toBe(0);
    // Every job the early run opened is closed again.
    expect(ids("finish_conversion").sort()).toEqual(ids("begin_conversion").sort());
    // The log holds the run that counts, once; nothing of one thrown away.
    expect(lines.filter((l) => l.startsWith("Local FFmpeg command: "))).toEqual([
      `Local FFmpeg command: ffmpeg ${formatFfmpegCommandArguments(commands.at(-1))}`,
    ]);
    expect(lines.filter((l) => l.startsWith("Output #0, "))).toEqual([`Output #0, mp3, to '${result.tempFilePath}':`]);
    expect(lines.join("\n")).not.toMatch(/cancelled|exited with code|Killed/i);
    if (runs === 2) {
      const thrownAway = commands[0]!.at(-1)!;
      expect(lines.filter((l) => l.includes(thrownAway))).toEqual([`Created temporary output file: ${thrownAway}`]);
    }
  }, 60_000);

  it("a refusal the read brings ends the early run and leaves no file", async () => {
    // Eight channels ALAC cannot lay out: only the header read tells, after the run has started.
    const wav = join(work.dir, "surround.wav");
    const pan = "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0";
    expect(runFfmpeg(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=60", "-af", pan, wav]).status).toBe(0);
    holdHeadersUntilARun();
    await expect(ffmpeg_local(pathFile(wav), "m4a", null, () => {}, ["-c:a", "alac"], wav, null)).rejects.toThrow(
      "ALAC cannot preserve the source 7.1 speaker layout",
    );
    expect(toolCalls()).toHaveLength(1);
    expect(channel.liveChildren()).toBe(0);
    expect(channel.liveTempFiles()).toEqual([]);
    expect(ids("finish_conversion").sort()).toEqual(ids("begin_conversion").sort());
  }, 60_000);

  it.each([
    // [name, sample rate, finishes refused, conversion succeeds]
    ["a run that counts: one refused finish is retried and the job goes", 44100, 1, true],
    ["a run thrown away: one refused finish is retried and the job goes", 22050, 1, true],
    ["every finish refused: the conversion fails and leaves no file", 44100, Infinity, false],
  ])("the early run's job is unregistered, %s", async (_name, rate, refusals, succeeds) => {
    const wav = join(work.dir, "tone.wav");
    expect(runFfmpeg(["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${rate}:d=2`, "-ac", "1", wav]).status).toBe(0);
    holdHeadersUntilARun();
    const registered = new Set<string>();
    const begin = channel.handlers.begin_conversion!;
    const finish = channel.handlers.finish_conversion!;
    let refused = 0;
    channel.handlers.begin_conversion = (args) => (registered.add(String(args.conversionId)), begin(args));
    channel.handlers.finish_conversion = (args) => {
      if (String(args.conversionId).startsWith("early-") && refused < refusals) {
        refused++;
        throw "Conversion processes are still stopping";
      }
      registered.delete(String(args.conversionId));
      return finish(args);
    };
    const run = ffmpeg_local(pathFile(wav), "mp3", null, () => {}, [], wav, null);
    if (succeeds) {
      const result = await run;
      expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
      expect([...registered]).toEqual([]);
    } else {
      await expect(run).rejects.toThrow("FFmpeg conversion failed: Conversion processes are still stopping");
      expect(channel.liveTempFiles()).toEqual([]);
    }
    expect(refused).toBeGreaterThan(0);
    expect(channel.liveChildren()).toBe(0);
  }, 60_000);

  it("a cancel while the early run goes ends it and leaves no file", async () => {
    const wav = makeWav("long.wav", 600);
    // The header read answers only after the cancel: the run under way is the early one.
    let cancel = () => {};
    const cancelled = new Promise<void>((resolve) => (cancel = resolve));
    const read = channel.handlers.compression_source_headers!;
    channel.handlers.compression_source_headers = async (args) => {
      await cancelled;
      return read(args);
    };
    const session = await beginConversionSession(true);
    const run = ffmpeg_local(pathFile(wav), "flac", null, () => {}, ["-af", "aresample=192000,aresample=44100"], wav, null);
    while (channel.liveChildren() === 0) await new Promise((r) => setTimeout(r, 10));
    await session.cancel();
    cancel();
    await expect(run).rejects.toThrow("FFmpeg conversion failed: Conversion cancelled");
    expect(channel.liveChildren()).toBe(0);
    expect(channel.liveTempFiles()).toEqual([]);
    await session.finish();
    expect(ids("finish_conversion").filter((id) => id !== session.id).sort()).toEqual(ids("begin_conversion").filter((id) => id !== session.id).sort());
  }, 120_000);
});

describe("each run's own log lines", () => {
  it("three runs at once each log their own ffmpeg lines, every line once", async () => {
    const wavs = [1, 2, 3].map((n) => makeWav(`clip0${n}.wav`, 2));
    const logs = wavs.map(() => [] as string[]);
    const results = await Promise.all(wavs.map((wav, i) => ffmpeg_local(pathFile(wav), "mp3", null, (l) => logs[i]!.push(l), [], wav, null)));
    const ids = channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.logId);
    expect(new Set(ids).size).toBe(3);
    ids.forEach((id) => expect(id).toMatch(/^[A-Za-z0-9_-]{1,64}$/));
    wavs.forEach((wav, i) => {
      const log = logs[i]!;
      expect(log.filter((l) => l.startsWith("Input #0, wav, from "))).toEqual([`Input #0, wav, from '${wav}':`]);
      expect(log.filter((l) => l.startsWith("Output #0, mp3, to "))).toEqual([`Output #0, mp3, to '${results[i]!.tempFilePath}':`]);
      for (const other of wavs.filter((w) => w !== wav)) expect(log.join("\n")).not.toContain(other);
    });
  }, 120_000);

  it("takes only lines with its own id, and ignores malformed ones", async () => {
    const wav = makeWav();
    const lines: string[] = [];
    const internals = (window as unknown as { __VESSA_INTERNALS__: { dispatch(e: string, p: unknown): void } }).__VESSA_INTERNALS__;
    const real = channel.handlers.call_local_tool!;
    channel.handlers.call_local_tool = async (args) => {
      // Lines of another run, and payloads no runner sends, arrive during this one.
      internals.dispatch("tool-log://lines", { logId: "someone-else", text: "marker-of-another-run" });
      internals.dispatch("tool-log://lines", { logId: args.logId, text: "own-first\nown-second" });
      internals.dispatch("tool-log://lines", { logId: args.logId, text: ["marker-not-a-string"] });
      internals.dispatch("tool-log://lines", { logId: args.logId, text: 42 });
      internals.dispatch("tool-log://lines", { logId: args.logId, lines: ["marker-of-the-old-shape"] });
      internals.dispatch("tool-log://lines", null);
      internals.dispatch("ffmpeg-log", "marker-without-a-run");
      return real(args);
    };
    await ffmpeg_local(pathFile(wav), "mp3", null, (l) => lines.push(l), [], wav, null);
    expect(lines.some((l) => l.startsWith("Output #0, mp3"))).toBe(true);
    expect(lines.join("\n")).not.toMatch(/marker-|^42$|^null$/m);
    // The lines of one event keep their order.
    expect(lines.filter((l) => l.startsWith("own-"))).toEqual(["own-first", "own-second"]);
  });

  it("the stand-in channel refuses a malformed log id, as the native runner does", async () => {
    for (const logId of ["", "x".repeat(65), "a b", "ä", 7]) {
      await expect(channel.handlers.call_local_tool!({ tool: "ffmpeg", args: ["-version"], logId })).rejects.toMatch(/^invalid args `logId`/);
    }
    await expect(channel.handlers.call_local_tool!({ tool: "ffmpeg", args: ["-version"], logId: "A_z-9".padEnd(64, "x") })).resolves.toMatch(/ffmpeg version/);
  });
});

describe("argument helpers", () => {
  it.each([
    [["-i", "a b.mp4", "-vf", "scale='1'", ""], `-i "a b.mp4" -vf "scale='1'" ""`],
    [["-c:v", "libx264"], "-c:v libx264"],
  ])("formats %j", (args, line) => expect(formatFfmpegCommandArguments(args)).toBe(line));

  it("refuses a non-array", () => expect(() => formatFfmpegCommandArguments("x")).toThrow("Tool arguments must be an array"));

  it.each([
    ["mts", ["-nostdin", "-y", "-i", "in.mts", "-c:v", "libx264", "out.mp4"], ["-nostdin", "-y", "-i", "in.mts", "-c:v", "libx264", "-ss", "5", "out.mp4"]],
    ["mov", ["-nostdin", "-y", "-i", "in.mov", "out.mp4"], ["-nostdin", "-y", "-ss", "5", "-i", "in.mov", "out.mp4"]],
  ])("puts the preview start for %s inputs", (ext, command, expected) => {
    expect(withPreviewStart(command, 5, ext)).toEqual(expected);
  });

  it.each([
    ["sh: 1: ffmpeg: not found", true],
    ["ffmpeg: No such file or directory", true],
    ["zsh: command not found: ffmpeg", true],
    ["'ffmpeg' is not recognized as an internal or external command", true],
    ["ffmpeg executable was not found", true],
    ["Unable to find the ffmpeg executable", true],
    ["Stream #0: Audio: not found here", false],
    ["ffmpegx: not found", false],
    ["   ", false],
  ])("missing-FFmpeg output %j → %s", (text, missing) => expect(isFfmpegMissingExecutableResult(text)).toBe(missing));

  it.each([
    [new Error("Error calling ffmpeg: Could not start /opt/ffmpeg: Permission denied"), true],
    ["error calling FFMPEG: os error 2", true],
    ["Error calling ffmpeg: spawn ENOENT", true],
    ["Error calling ffmpeg: exited with code 1", false],
    ["undefined", false],
    [null, false],
  ])("missing-FFmpeg error %j → %s", (error, missing) => expect(isFfmpegMissingExecutableError(error)).toBe(missing));

  const probeWith = (layout: string) =>
    ({ ...parseSourceHeaders(`  Stream #0:0: Audio: flac, 48000 Hz, ${layout}, s32 (24 bit)\n`), encoderPixels: null });

  it.each([
    ["5.1", ["-channel_layout", "5.1"]],
    ["stereo", ["-channel_layout", "stereo"]],
  ])("ALAC keeps a %s layout", (layout, extra) => expect(alacLayoutArgs(["-c:a", "alac"], probeWith(layout), "m4a")).toEqual(["-c:a", "alac", ...extra]));

  it("ALAC refuses a layout it cannot store, unless channels are chosen", () => {
    expect(() => alacLayoutArgs(["-c:a", "alac"], probeWith("5.1(side)"), "m4a")).toThrow(
      "ALAC cannot preserve the source 5.1(side) speaker layout. Choose FLAC or PCM to keep it unchanged, or explicitly set Audio channels to remap it.",
    );
    expect(alacLayoutArgs(["-c:a", "alac", "-ac", "2"], probeWith("5.1(side)"), "m4a")).toEqual(["-c:a", "alac", "-ac", "2"]);
  });
});
