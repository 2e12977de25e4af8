import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pathToFile } from "../converter/intake";
import { host } from "../converter/host";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { activeSession } from "../converter/session";
import type { PreviewOutput } from "./outputs";
import { previewDisposalSettled } from "./renderQueue";
import { usePreviewOutput } from "./usePreviewOutput";

let channel: TestChannel;
beforeEach(() => {
  channel = installTestChannel();
});
afterEach(async () => {
  cleanup();
  await previewDisposalSettled();
  await activeSession()?.finish().catch(() => {});
  channel.remove();
});

const hasFfmpeg = spawnSync("ffmpeg", ["-version"]).status === 0;

describe.skipIf(!hasFfmpeg)("usePreviewOutput with the real FFmpeg", () => {
  it("a duration the view learns after the preview began starts it again, so its clip is scaled to the whole", async () => {
    const source = join(channel.tempDir, "late.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=12", "-c:v", "libx264", "-preset", "ultrafast", "-y", source]);
    expect(made.status).toBe(0);
    const file = await pathToFile(source, 0, { readWithinLimit: (p) => host().readFile(p) });
    const seen: (PreviewOutput | null)[] = [];
    const { rerender } = renderHook(
      ({ duration }) => {
        const state = usePreviewOutput({
          file,
          path: source,
          format: "webm",
          args: ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"],
          native: true,
          enabled: true,
          position: 4,
          metadata: { duration },
          generation: 1,
          draft: { poster: async () => new Blob() },
        });
        seen.push(state.output);
        return state;
      },
      // The video element reports its length after the source loaded, as a real one does.
      { initialProps: { duration: 0 } },
    );
    rerender({ duration: 12 });
    await waitFor(() => expect(seen.at(-1)?.stage).toBe("full"), { timeout: 60_000, interval: 50 });
    const clips = seen.filter((o): o is PreviewOutput => o?.stage === "clip");
    expect(clips.length).toBeGreaterThan(0);
    expect(clips.at(-1)!.estimatedBytes).toBeGreaterThan(0);
  }, 90_000);
  it("a render with new arguments is loading at once: the last run's output is not their answer", async () => {
    const source = join(channel.tempDir, "edit.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-y", source]);
    expect(made.status).toBe(0);
    const file = await pathToFile(source, 0, { readWithinLimit: (p) => host().readFile(p) });
    const seen: { crf: string; loading: boolean; stage: string | undefined }[] = [];
    const { rerender } = renderHook(
      ({ crf }) => {
        const state = usePreviewOutput({
          file,
          path: source,
          format: "mp4",
          args: ["-c:v", "libx264", "-preset", "ultrafast", "-crf", crf],
          native: true,
          enabled: true,
          position: 0,
          metadata: { duration: 2, width: 160, height: 120 },
          generation: 1,
          draft: { poster: async () => new Blob() },
        });
        seen.push({ crf, loading: state.loading || state.stale, stage: state.output?.stage });
        return state;
      },
      { initialProps: { crf: "20" } },
    );
    await waitFor(() => expect(seen.at(-1)).toEqual({ crf: "20", loading: false, stage: "full" }), { timeout: 60_000, interval: 50 });
    rerender({ crf: "40" });
    expect(seen.find((s) => s.crf === "40")?.loading).toBe(true);
    await waitFor(() => expect(seen.at(-1)).toEqual({ crf: "40", loading: false, stage: "full" }), { timeout: 60_000, interval: 50 });
  }, 90_000);
});
