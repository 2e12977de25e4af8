import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../converter/host";
import { installTestChannel, nodeHost, type TestChannel } from "../converter/nativeChannel.testkit";
import { scenarioDefaults } from "../conversion/scenarios";
import { fillPlaceholders } from "../i18n/translate";
import { memoryStoreHandlers } from "../tools/channel.testkit";
import { toolLabel } from "../tools/toolLabels";
import { QUICK_NOTIFY_DELAY_MS, runQuickJob } from "./job";
import { PORTABLE_QUICK_EDITOR_EVENT, type PortableEditRequest, type QuickEditResult } from "./portableQuickEdit";
import type { QuickJob } from "./types";

const t = (key: string, values?: Readonly<Record<string, unknown>>) => fillPlaceholders(key, values);
const context = { t, label: (id: string) => toolLabel(id) };

let channel: TestChannel;
let dir: string;
let reservations: string[];
let settles: string[];
let promptAnswer: number | null;

beforeEach(() => {
  reservations = [];
  settles = [];
  promptAnswer = 1;
  channel = installTestChannel({
    ...memoryStoreHandlers({ "settings.json": { right_click_notifications: { value: true } } }),
    installed_tools: () => ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"],
    get_user_os: () => "linux_x86_64",
    quick_prepare_file_access: () => true,
    quick_reserve_output: ({ source, extension }) => {
      const path = String(source).replace(/\.[^./]*$/, `.${extension}`);
      writeFileSync(path, "");
      reservations.push(path);
      return { path, folder: false };
    },
    quick_release_output: ({ path }) => {
      settles.push(`release ${path}`);
      return null;
    },
    quick_discard_output: ({ path }) => {
      settles.push(`discard ${path}`);
      if (existsSync(String(path)) && statSync(String(path)).size === 0) rmSync(String(path));
      return null;
    },
    quick_update_progress: () => null,
    quick_reveal: () => null,
    quick_notify: () => null,
    quick_prompt: () => promptAnswer,
    open_files_in_main_window: () => null,
  });
  setHost(nodeHost());
  dir = join(channel.tempDir, "music");
  mkdirSync(dir);
});
afterEach(() => {
  vi.restoreAllMocks();
  channel.remove();
});

const wav = (name: string) => {
  const path = join(dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-y", path]);
  return path;
};
const video = (name: string) => {
  const path = join(dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=size=64x64:duration=1", "-pix_fmt", "yuv420p", "-y", path]);
  return path;
};

/** Answers the job's edit requests as the worker window's editor would. */
function answerEdits(answer: (job: QuickJob) => QuickEditResult | null) {
  const requests: QuickJob[] = [];
  const listener = (event: Event) => {
    const request = (event as CustomEvent<PortableEditRequest>).detail;
    requests.push(request.job);
    request.resolve(answer(request.job));
  };
  window.addEventListener(PORTABLE_QUICK_EDITOR_EVENT, listener);
  return { requests, stop: () => window.removeEventListener(PORTABLE_QUICK_EDITOR_EVENT, listener) };
}
const job = (files: string[]): QuickJob => ({ id: "j", action: { action: "convert", format: "mp3" }, files });
const calls = (command: string) => channel.calls.filter((c) => c.command === command).map((c) => c.args);
const run = (j: QuickJob) => runQuickJob(j, context, scenarioDefaults, { current: null });

describe("runQuickJob", () => {
  it("reveals the placeholders, converts, reveals the result and notifies once without a progress note", async () => {
    const source = wav("a b.wav");
    // The job ends before its progress note's moment however long a loaded
    // machine takes to convert: the note's timer is held, never fired, and
    // must be cleared by the end.
    const realSetTimeout = globalThis.setTimeout;
    const noteTimers: unknown[] = [];
    vi.spyOn(globalThis, "setTimeout").mockImplementation(((callback: () => void, ms?: number, ...rest: unknown[]) => {
      if (ms !== QUICK_NOTIFY_DELAY_MS) return realSetTimeout(callback, ms, ...rest);
      const held = realSetTimeout(() => {}, 0);
      noteTimers.push(held);
      return held;
    }) as typeof setTimeout);
    const cleared = vi.spyOn(globalThis, "clearTimeout");
    const outcome = await run(job([source]));
    expect(noteTimers).toHaveLength(1);
    expect(cleared).toHaveBeenCalledWith(noteTimers[0]);
    const output = join(dir, "a b.mp3");
    expect(statSync(output).size).toBeGreaterThan(0);
    expect(calls("quick_reveal")).toEqual([{ paths: [output] }, { paths: [output] }]);
    expect(calls("quick_notify")).toEqual([{ title: "Converted to MP3", body: "Saved a b.mp3 next to the original", reveal: output }]);
    expect(outcome).toMatchObject({ message: { alert: false, title: "Converted to MP3" } });
    expect(settles).toEqual([`release ${output}`]);
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("reads the sources' headers while it reserves their outputs, once each", async () => {
    const sources = ["h1.wav", "h2.wav", "h3.wav", "h4.wav"].map(wav);
    // The first reservation answers once a read was asked for (or, failing that, after 10 s).
    const reserve = channel.handlers.quick_reserve_output!;
    let readFirst: boolean | null = null;
    // Read in groups, one FFmpeg run each, or alone.
    const reads = () => [...calls("compression_sources_headers").flatMap((a) => a.paths as string[]), ...calls("compression_source_headers").map((a) => a.path)];
    channel.handlers.quick_reserve_output = async (args) => {
      const end = Date.now() + 10000;
      while (readFirst === null && reads().length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
      readFirst ??= reads().length > 0;
      return reserve(args);
    };
    await run(job(sources));
    expect(readFirst).toBe(true);
    expect(reads().sort()).toEqual([...sources].sort());
    expect(sources.map((s) => statSync(s.replace(/\.wav$/, ".mp3")).size > 0)).toEqual([true, true, true, true]);
  }, 60000);

  it("sends the progress notification once for a job that takes longer than 2 s", async () => {
    const source = wav("slow.wav");
    const commit = channel.handlers.commit_conversion_output!;
    channel.handlers.commit_conversion_output = async (args) => {
      await new Promise((r) => setTimeout(r, 2300));
      return commit(args);
    };
    await run(job([source]));
    expect(calls("quick_notify").map((n) => n.title)).toEqual(["Converting slow.wav to MP3…", "Converted to MP3"]);
    expect(calls("quick_notify")[0]!.body).toBe("It'll be saved next to the original.");
  }, 120_000);

  it("hands exactly the failed sources to the main window from the alert and leaves no placeholder", async () => {
    const good = wav("good.wav");
    const broken = join(dir, "broken.wav");
    writeFileSync(broken, "RIFF not audio");
    promptAnswer = 0;
    const outcome = await run(job([good, broken]));
    expect(outcome).toMatchObject({ message: { alert: true, title: "Couldn't convert this file", failedFiles: [broken] } });
    const [prompt] = calls("quick_prompt");
    expect(prompt).toMatchObject({ title: "Couldn't convert this file", buttons: ["Open in Morvane", "Close"] });
    expect(String(prompt!.message)).toMatch(/^broken\.wav: .+\nSaved good\.mp3 next to the original$/);
    expect(calls("open_files_in_main_window")).toEqual([{ files: [broken] }]);
    expect(readdirSync(dir).sort()).toEqual(["broken.wav", "good.mp3", "good.wav"]);
    expect(settles.sort()).toEqual([`discard ${join(dir, "broken.mp3")}`, `release ${join(dir, "good.mp3")}`]);
    expect(calls("quick_notify")).toEqual([]);
  }, 120_000);

  it("asks the editor for the editable files only, and stops when it answers none, before any reservation", async () => {
    const editor = answerEdits(() => null);
    try {
      expect(await run({ id: "c", action: { action: "crop" }, files: [wav("c.wav")] })).toMatchObject({ reason: "unsupported" });
      const clip = video("clip.mp4");
      expect(await run({ id: "d", action: { action: "crop" }, files: [clip] })).toMatchObject({ reason: "preview" });
      const still = join(dir, "still.png");
      execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=size=8x8", "-frames:v", "1", "-y", still]);
      expect(await run({ id: "g", action: { action: "convert", format: "gif" }, files: [still, clip] })).toMatchObject({ reason: "preview" });
      expect(editor.requests.map((r) => r.files)).toEqual([[clip], [clip]]);
      expect(reservations).toEqual([]);
      expect(calls("begin_conversion")).toEqual([]);
    } finally {
      editor.stop();
    }
  });

  it("crops to the editor's box and saves beside the source", async () => {
    const clip = video("clip.mp4");
    channel.handlers.quick_reserve_output = ({ source }) => {
      const path = String(source).replace(/\.mp4$/, " 2.mp4");
      writeFileSync(path, "");
      reservations.push(path);
      return { path, folder: false };
    };
    const editor = answerEdits((asked) => ({
      strength: 101,
      edits: { [asked.files[0]!]: { crop: { x: 8, y: 4, width: 32, height: 16 } } },
      compressionArgs: { [asked.files[0]!]: [] },
      previews: new Map(),
    }));
    try {
      const outcome = await run({ id: "e", action: { action: "crop" }, files: [clip] });
      expect(outcome).toMatchObject({ message: { title: "Cropped" } });
    } finally {
      editor.stop();
    }
    const output = join(dir, "clip 2.mp4");
    const size = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", output]);
    expect(String(size).trim()).toBe("32,16");
    expect(settles).toEqual([`release ${output}`]);
  }, 120_000);

  it("ends a cancelled job without a summary and discards what it reserved", async () => {
    const holder = { current: null as null | { cancel(): Promise<void> } };
    const sources = [wav("x.wav"), wav("y.wav")];
    channel.handlers.quick_reveal = () => {
      void holder.current?.cancel();
      return null;
    };
    const outcome = await runQuickJob(job(sources), context, scenarioDefaults, holder as never);
    expect(outcome).toMatchObject({ reason: "cancelled" });
    expect(reservations).toHaveLength(2);
    expect(settles.sort()).toEqual(reservations.map((path) => `discard ${path}`).sort());
    expect(readdirSync(dir).sort()).toEqual(["x.wav", "y.wav"]);
    expect(calls("quick_notify")).toEqual([]);
  });
});
