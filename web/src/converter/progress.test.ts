import { describe, expect, it } from "vitest";
import { batchFraction, createProgressStore, followConversion, followFfmpeg, formatDuration, limitedSeconds, pageFraction, parseStamp, secondsLeft } from "./progress";

// Lines as FFmpeg 5.1 writes them for a 90-second input.
const HEADER = [
  "Input #0, wav, from '/home/me/long.wav':",
  "  Duration: 00:01:30.00, bitrate: 1411 kb/s",
  "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, 2 channels, s16, 1411 kb/s",
];
const stats = (time: string) => `size=     512kB time=${time} bitrate= 128.0kbits/s speed=30.1x`;

describe("followFfmpeg", () => {
  it("reads the input's duration, then each time= against it", () => {
    const run = followFfmpeg();
    expect(run.line(stats("00:00:10.00"))).toBeNull(); // before any duration
    for (const line of HEADER) expect(run.line(line)).toBeNull();
    expect(run.line(stats("00:00:45.00"))).toBe(0.5);
    expect(run.line(stats("00:01:30.00"))).toBe(1);
    expect(run.fraction).toBe(1);
  });

  it.each([
    ["a time of N/A", [stats("N/A")], 0],
    ["a stats line without time=", ["frame=  100 fps=0.0 q=-0.0 size=N/A"], 0],
    ["a time past the duration", [stats("00:02:00.00")], 1],
    ["a time that goes back", [stats("00:00:45.00"), stats("00:00:09.00")], 0.5],
    ["a second input's Duration line", ["  Duration: 00:00:09.00, start: 0", stats("00:00:09.00")], 0.1],
  ])("keeps its fraction sane for %s", (_name, lines, fraction) => {
    const run = followFfmpeg();
    run.line(HEADER[1]!);
    for (const line of lines) run.line(line);
    expect(run.fraction).toBeCloseTo(fraction, 6);
  });

  it("ignores a Duration of N/A or zero and takes the next real one", () => {
    const run = followFfmpeg();
    run.line("  Duration: N/A, bitrate: N/A");
    run.line("  Duration: 00:00:00.00, start: 0");
    expect(run.line(stats("00:00:01.00"))).toBeNull();
    run.line("  Duration: 00:00:20.00, start: 0");
    expect(run.line(stats("00:00:05.00"))).toBe(0.25);
  });

  it("measures a trimmed run against the trim's length", () => {
    const run = followFfmpeg(limitedSeconds(["-ss", "10", "-t", "30", "-i", "x"]));
    run.line(HEADER[1]!);
    expect(run.line(stats("00:00:15.00"))).toBe(0.5);
  });
});

describe("stamps, lengths and time left", () => {
  it.each([
    ["00:01:23.45", 83.45],
    [" 1:02:03 ", 3723],
    ["01:23", null],
    ["1:2:3:4", null],
    ["N/A", null],
    ["-00:00:01.00", null],
  ])("parseStamp(%j) = %j", (text, seconds) => expect(parseStamp(text)).toBe(seconds));

  it.each([
    [["-t", "12.5"], 12.5],
    [["-t", "00:00:30"], 30],
    [["-t", "5", "-t", "7"], 7],
    [["-ss", "4"], null],
  ])("limitedSeconds(%j) = %j", (args, seconds) => expect(limitedSeconds(args)).toBe(seconds));

  it("adds finished and running files up, capped at the whole", () => {
    expect(batchFraction(4, 1, [0.5, 0.5])).toBe(0.5);
    expect(batchFraction(2, 2, [3])).toBe(1);
    expect(batchFraction(0, 0, [])).toBe(0);
  });

  it("stretches the elapsed time by what is left, once there is a pace", () => {
    expect(secondsLeft(0.25, 30000)).toBe(90);
    expect(secondsLeft(0.005, 30000)).toBeNull();
    expect(secondsLeft(0.5, 500)).toBeNull();
    expect(secondsLeft(1, 30000)).toBeNull();
    expect([formatDuration(45), formatDuration(125), formatDuration(3720)]).toEqual(["45 s", "2 min 05 s", "1 h 02 min"]);
  });
});

describe("page lines", () => {
  it.each([
    ["[3/10] Processing JPEG (3000x2000)", 0.2],
    ["Converting page 2/4 to PNG...", 0.25],
    ["Reading page 1 of 5...", 0],
    ["Embedding page 3/3...", 2 / 3],
    ["Processing page 5/4...", null],
    ["Stream #0:0 1/25", null],
    ["Page 2 converted successfully", null],
  ])("pageFraction(%j) = %j", (line, fraction) => expect(pageFraction(line)).toBe(fraction));

  it("follows a file through FFmpeg's lines or the page converters' alike", () => {
    const pdf = followConversion([]);
    expect(pdf.line("PDF loaded successfully. Converting 4 pages to PNG...")).toBeNull();
    expect(pdf.line("Converting page 3/4 to PNG...")).toBe(0.5);
    expect(pdf.line("Converting page 1/4 to PNG...")).toBe(0.5);
    const audio = followConversion(["-t", "20"]);
    audio.line("  Duration: 00:01:00.00, start: 0");
    expect(audio.line(stats("00:00:05.00"))).toBe(0.25);
  });
});

describe("the progress store", () => {
  it("tells its listeners only of a change, and not after they left", () => {
    const store = createProgressStore();
    const heard: string[] = [];
    const stop = store.subscribe(() => heard.push(`${store.get().percent}/${store.get().secondsLeft}`));
    store.set(0);
    store.set(25, 30);
    store.set(25, 30);
    store.set(25, 20);
    store.set(25, 20);
    store.set(50);
    expect(heard).toEqual(["25/30", "25/20", "50/null"]);
    const seen = store.get();
    store.set(50);
    expect(store.get()).toBe(seen);
    stop();
    store.set(75, 5);
    expect(heard).toHaveLength(3);
    expect(store.get()).toEqual({ percent: 75, secondsLeft: 5 });
  });
});
