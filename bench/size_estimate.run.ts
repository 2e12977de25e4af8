// The size a preview shows before the whole conversion exists, against the
// size the whole conversion writes, over real inputs made here: videos of
// several lengths, crops and trims (the clip stage, scaled by duration),
// sound (the clip), multi-page PDFs (the one- and three-page samples,
// scaled by pages) and a picture (converted whole, so exact). Goal: the
// shown estimate within ±30% of the produced size where a sample is scaled.
import { spawnSync } from "node:child_process";
import { statSync } from "node:fs";
import { join } from "node:path";
import { installTestChannel } from "../web/src/converter/nativeChannel.testkit";
import { pathToFile } from "../web/src/converter/intake";
import { host } from "../web/src/converter/host";
import { convertOne } from "../web/src/converter/dispatcher";
import { registerLocalDrivers } from "../web/src/drivers/register";
import { makePdf } from "../web/src/pdf/pdfFixtures.testkit";
import type { PreviewOutput } from "../web/src/preview/outputs";
import { createPreviewController, defaultPreviewDeps, type PreviewState } from "../web/src/preview/previewController";
import { previewDisposalSettled } from "../web/src/preview/renderQueue";

declare const test: (name: string, fn: () => Promise<void>) => void;

registerLocalDrivers();

// jsdom has no object addresses: the page converters' outputs are kept here and read back by fetch.
const blobs = new Map<string, Blob>();
let addresses = 0;
URL.createObjectURL = (blob: Blob) => {
  const address = `blob:bench/${++addresses}`;
  blobs.set(address, blob);
  return address;
};
URL.revokeObjectURL = (address: string) => void blobs.delete(address);
const realFetch = globalThis.fetch;
globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
  const blob = blobs.get(String(input));
  if (!blob) return realFetch(input, init);
  const bytes = await new Promise<ArrayBuffer>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
  return new Response(bytes);
}) as typeof fetch;

interface Row {
  name: string;
  format: string;
  args: string[];
  make: (dir: string) => Promise<{ file: File; path: string | null; duration: number }>;
}

const ffmpeg = (args: string[]) => {
  const run = spawnSync("ffmpeg", ["-v", "error", "-y", ...args]);
  if (run.status !== 0) throw new Error(String(run.stderr));
};
const fromPath = async (path: string, duration: number) => ({ file: (await pathToFile(path, 0, { readWithinLimit: (p) => host().readFile(p) })) as unknown as File, path, duration });
const video = (name: string, seconds: number, source: string, extra: string[] = []) => async (dir: string) => {
  const path = join(dir, name);
  ffmpeg(["-f", "lavfi", "-i", source, ...extra, "-t", String(seconds), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path]);
  return fromPath(path, seconds);
};
const tone = (name: string, seconds: number, rate: number, channels: number) => async (dir: string) => {
  const path = join(dir, name);
  ffmpeg(["-f", "lavfi", "-i", `anoisesrc=d=${seconds}:c=pink:r=${rate}:a=0.2`, "-ac", String(channels), path]);
  return fromPath(path, seconds);
};
const WORDS = ["ledger", "harbour", "quarry", "meadow", "lantern", "orchard", "summit", "cascade", "beacon", "thicket"];
const report = (pages: number) => async () => {
  const list = [{ lines: ["Quarterly report", "Prepared for the board"] }];
  for (let k = 1; k < pages; k++) {
    const lines = Array.from({ length: 20 + (k % 17) }, (_, i) => `${k}.${i} The ${WORDS[(k + i) % 10]} and the ${WORDS[(k * 3 + i) % 10]} figures moved ${k * i} points.`);
    list.push({ lines });
  }
  const bytes = await makePdf(list);
  return { file: new File([bytes as Uint8Array<ArrayBuffer>], `report-${pages}.pdf`, { type: "application/pdf" }), path: null, duration: 0 };
};
const X264 = ["-c:v", "libx264", "-preset", "veryfast"];

const ROWS: Row[] = [
  { name: "10 s 320x240 test card", format: "mp4", args: X264, make: video("card10.mp4", 10, "testsrc2=s=320x240:r=25") },
  { name: "60 s 640x360 test card, cropped", format: "mp4", args: ["-vf", "crop=320:180:100:60", ...X264], make: video("card60.mp4", 60, "testsrc2=s=640x360:r=25") },
  { name: "90 s test card, trimmed to 40 s", format: "mp4", args: ["-ss", "10", "-t", "40", ...X264], make: video("card90.mp4", 90, "testsrc2=s=320x240:r=25") },
  { name: "30 s zooming fractal, cropped and trimmed", format: "mp4", args: ["-ss", "5", "-t", "20", "-vf", "crop=240:180:40:30", ...X264], make: video("fractal30.mp4", 30, "mandelbrot=s=320x240:r=25") },
  { name: "20 s test card with sound", format: "webm", args: ["-deadline", "realtime", "-cpu-used", "8"], make: video("sound20.mp4", 20, "testsrc2=s=320x240:r=25", ["-f", "lavfi", "-i", "sine=frequency=440:d=20", "-shortest", "-c:a", "aac"]) },
  { name: "60 s 44.1 kHz stereo WAV", format: "mp3", args: [], make: tone("noise60.wav", 60, 44100, 2) },
  { name: "120 s 11 kHz mono WAV", format: "mp3", args: [], make: tone("voice120.wav", 120, 11025, 1) },
  { name: "45 s 48 kHz stereo WAV", format: "ogg", args: [], make: tone("noise45.wav", 45, 48000, 2) },
  { name: "12-page PDF", format: "txt", args: [], make: report(12) },
  { name: "60-page PDF", format: "txt", args: [], make: report(60) },
  { name: "224-page PDF", format: "txt", args: [], make: report(224) },
  { name: "30-page PDF", format: "docx", args: [], make: report(30) },
  {
    name: "640x480 picture",
    format: "jpg",
    args: [],
    make: async (dir) => {
      const path = join(dir, "photo.png");
      ffmpeg(["-f", "lavfi", "-i", "mandelbrot=s=640x480", "-frames:v", "1", path]);
      return fromPath(path, 0);
    },
  },
];

async function sizeOf(output: { tempFilePath?: string; url?: string }): Promise<number> {
  return output.tempFilePath ? statSync(output.tempFilePath).size : (await (await fetch(output.url!)).blob()).size;
}

test("size estimates against produced sizes", async () => {
  const channel = installTestChannel();
  const table: string[][] = [["input", "to", "shown from", "shown", "produced", "ratio"]];
  const misses: string[] = [];
  try {
    for (const row of ROWS) {
      const { file, path, duration } = await row.make(channel.tempDir);
      const states: PreviewState[] = [];
      const c = createPreviewController((s) => states.push(s), defaultPreviewDeps({ poster: async () => new Blob() }));
      c.start({ file, path, format: row.format, args: row.args, native: true, enabled: true, position: duration / 2, metadata: { duration, frameRate: 25 }, generation: 1, retainPrevious: false });
      const deadline = Date.now() + 600_000;
      while (!states.at(-1) || states.at(-1)!.loading || (!states.at(-1)!.output && !states.at(-1)!.error)) {
        if (Date.now() > deadline) throw new Error(`${row.name}: no preview`);
        await new Promise((r) => setTimeout(r, 50));
      }
      if (states.at(-1)!.error) throw new Error(`${row.name}: ${states.at(-1)!.error}`);
      const outputs = states.filter((s) => s.output).map((s) => s.output!) as PreviewOutput[];
      // What the badge shows last before the whole output is there (or the whole output itself).
      const partial = outputs.filter((o) => o.stage !== "full" && !o.draft);
      const shownFrom = partial.at(-1) ?? outputs.at(-1)!;
      const shown = shownFrom.estimatedBytes ?? (await sizeOf(shownFrom));
      const full = outputs.find((o) => o.stage === "full");
      const produced = full
        ? await sizeOf(full)
        : await (async () => {
            const result = await convertOne({ file, selectedFormat: row.format, args: row.args, local: true, originalFilePath: path, onLog: () => {} });
            const all = (result.kind === "multiple" ? result.output : [result.output]) as { tempFilePath?: string; url?: string }[];
            let total = 0;
            for (const o of all) total += await sizeOf(o);
            return total;
          })();
      const ratio = shown / produced;
      const scaled = shownFrom.stage !== "full";
      if (scaled && Math.abs(ratio - 1) > 0.3) misses.push(row.name);
      table.push([row.name, row.format, scaled ? `${shownFrom.stage}${shownFrom.previewPages ? ` (${shownFrom.previewPages} p.)` : ""}` : "whole", `${(shown / 1000).toFixed(1)} KB`, `${(produced / 1000).toFixed(1)} KB`, ratio.toFixed(2)]);
      c.unmount();
      await previewDisposalSettled();
    }
  } finally {
    channel.remove();
  }
  const widths = table[0]!.map((_, i) => Math.max(...table.map((r) => r[i]!.length)));
  for (const r of table) console.log(r.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]!) : cell.padStart(widths[i]!))).join("  "));
  console.log(misses.length ? `outside ±30%: ${misses.join("; ")}` : "every scaled estimate within ±30%");
});
