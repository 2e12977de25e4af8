// Test helpers that run Debian's real ffmpeg and ffprobe on tiny generated inputs.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const FFMPEG = "ffmpeg";
export const FFPROBE = "ffprobe";

export function toolsPresent(): boolean {
  return spawnSync(FFMPEG, ["-hide_banner", "-version"]).status === 0 && spawnSync(FFPROBE, ["-version"]).status === 0;
}

let capabilities: { encoders: Set<string>; muxers: Set<string> } | null = null;

/** The encoders and muxers this ffmpeg build has. */
export function ffmpegCapabilities() {
  if (capabilities) return capabilities;
  const list = (flag: string, column: number) =>
    new Set(
      execFileSync(FFMPEG, ["-hide_banner", flag], { encoding: "utf8" })
        .split("\n")
        .map((line) => line.trim().split(/\s+/)[column] ?? "")
        .filter(Boolean),
    );
  capabilities = { encoders: list("-encoders", 1), muxers: list("-muxers", 1) };
  return capabilities;
}

/** The first missing encoder or muxer, or null. */
export function missingCapability(encoders: readonly string[], muxers: readonly string[] = []): string | null {
  const { encoders: have, muxers: haveMux } = ffmpegCapabilities();
  const encoder = encoders.find((name) => !have.has(name));
  if (encoder) return `encoder ${encoder}`;
  const muxer = muxers.find((name) => !haveMux.has(name));
  return muxer ? `muxer ${muxer}` : null;
}

export function makeWorkDir(): { dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), "mrv-ffmpeg-test-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Runs ffmpeg quietly; answers its exit status and error output. */
export function runFfmpeg(args: readonly string[]): { status: number | null; stderr: string } {
  const result = spawnSync(FFMPEG, ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args], {
    encoding: "utf8",
    timeout: 60_000,
  });
  return { status: result.status, stderr: result.stderr };
}

export interface ProbeResult {
  duration: number;
  streams: { codec_type: string; codec_name: string; width?: number; height?: number }[];
}

export function probe(path: string): ProbeResult {
  const text = execFileSync(
    FFPROBE,
    ["-v", "error", "-show_entries", "format=duration:stream=codec_type,codec_name,width,height", "-of", "json", path],
    { encoding: "utf8" },
  );
  const json = JSON.parse(text) as { format?: { duration?: string }; streams?: ProbeResult["streams"] };
  return { duration: Number(json.format?.duration ?? NaN), streams: json.streams ?? [] };
}

/** Makes a small test input: `seconds` of a test pattern with a tone, in the container the extension names. */
export function makeInput(
  path: string,
  extra: readonly string[],
  { seconds = 1, size = "64x48", rate = 10 }: { seconds?: number; size?: string; rate?: number } = {},
): void {
  const result = runFfmpeg([
    "-f", "lavfi", "-i", `testsrc=d=${seconds}:s=${size}:r=${rate}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=44100:d=${seconds}`,
    "-shortest", ...extra, path,
  ]);
  if (result.status !== 0) throw new Error(`could not make ${path}: ${result.stderr}`);
}
