// The compression slider and the crop fields against a window whose settings
// hand the new arguments back some renders later, as the main window's do.
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { host } from "../converter/host";
import { pathToFile } from "../converter/intake";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { activeSession } from "../converter/session";
import type { CropRect } from "../conversion/edits";
import type { InputFile } from "../converter/files";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { compressionArgsChange, PortablePreview } from "./PortablePreview";
import { previewDisposalSettled } from "./renderQueue";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
const hasFfmpeg = spawnSync("ffmpeg", ["-version"]).status === 0;

describe("compressionArgsChange", () => {
  it.each([
    { args: ["-c:v", "libx264", "-crf", "23"], next: ["-crf", "23"], change: false },
    { args: ["-c:v", "libx264", "-crf", "23"], next: ["-crf", "30"], change: true },
    { args: ["-crf", "23", "-c:v", "libx264"], next: ["-crf", "23"], change: false },
    // Back to the source's own setting: a change only while a value is set.
    { args: ["-c:v", "libx264", "-crf", "23"], next: [], change: true },
    { args: ["-c:v", "libx264"], next: [], change: false },
    { args: ["-c:v", "libx264"], next: ["-crf", "23"], change: true },
    // A value that is also another option's value still counts once.
    { args: ["-c:v", "libx264", "-g", "23", "-crf", "23"], next: ["-crf", "23"], change: false },
  ])("$args with $next: $change", ({ args, next, change }) => {
    expect(compressionArgsChange(args, next, "mp4", false)).toBe(change);
  });
});

let channel: TestChannel;
beforeEach(() => {
  channel = installTestChannel();
});
afterEach(async () => {
  cleanup();
  await previewDisposalSettled();
  await activeSession()?.finish().catch(() => {});
  try {
    await waitFor(() => expect(channel.liveChildren()).toBe(0), { timeout: 20_000 });
  } finally {
    channel.remove();
  }
});

/** A window whose settings hand the slider's arguments back when `deliver` is called. */
async function renderWindow({
  sourceMetadata,
  budgetMB = 0,
  cropping = false,
}: {
  sourceMetadata?: { duration: number; width: number; height: number };
  budgetMB?: number;
  cropping?: boolean;
}) {
  const source = join(channel.tempDir, "clip.mp4");
  const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-y", source]);
  expect(made.status).toBe(0);
  const file = await pathToFile(source, budgetMB, { readWithinLimit: (p) => host().readFile(p) });
  const held = { deliver: () => {}, redraw: () => {} };
  const handed: string[][] = [];
  const crops: CropRect[] = [];
  function Window() {
    const [args, setArgs] = useState<string[]>(["-c:v", "libx264", "-preset", "ultrafast"]);
    const [crop, setCrop] = useState<CropRect | null>(null);
    // A render for something else than the slider or the fields.
    const [, setOther] = useState(0);
    held.redraw = () => setOther((n) => n + 1);
    return (
      <div data-portable-preview="true">
        <div className="converter-input" />
        <div className="converter-native-controls" />
        <PortablePreview
          file={file as InputFile}
          path={source}
          format="mp4"
          args={args}
          mode={cropping ? "crop" : null}
          enabled
          canCrop={cropping}
          canTrim={false}
          canAdjustCompression
          onMode={() => {}}
          onCrop={(next) => {
            if (next) crops.push(next);
            setCrop(next);
          }}
          onTrim={() => {}}
          onArgs={(next, base) => {
            handed.push(next);
            // Held back, as a settings round trip holds them.
            held.deliver = () => setArgs([...base, ...next]);
          }}
          sharedArgs={args}
          crop={crop}
          index={0}
          paths={[source]}
          onRemove={() => {}}
          onBack={() => {}}
          onSelect={() => {}}
          sourceMetadata={sourceMetadata}
        />
      </div>
    );
  }
  const view = render(
    <LanguageProvider environment={environment}>
      <Window />
    </LanguageProvider>,
  );
  const editor = () => view.container.querySelector('[data-testid="portable-editor"]') as HTMLElement;
  const slider = () => view.container.querySelector('[data-testid="compression"] input[type="range"]') as HTMLInputElement | null;
  const badge = () => view.container.querySelector('[data-testid="badge-after"]')?.textContent ?? "";
  const settled = () => editor().dataset.previewState === "ready" && editor().dataset.previewStage === "full";
  return { view, editor, slider, badge, settled, handed, crops, deliver: () => act(() => held.deliver()), redraw: () => act(() => held.redraw()) };
}

const KNOWN = { duration: 4, width: 160, height: 120 };

describe.skipIf(!hasFfmpeg)("the compression slider in the preview", () => {
  it("shows the value set and is not ready until the window's arguments carry it", async () => {
    const { editor, slider, settled, handed, deliver } = await renderWindow({ sourceMetadata: KNOWN });
    await waitFor(() => expect(!!slider() && !slider()!.disabled && settled()).toBe(true), { timeout: 60_000, interval: 50 });
    const before = slider()!.value;
    expect(before).not.toBe("10");

    act(() => {
      fireEvent.change(slider()!, { target: { value: "10" } });
    });
    expect(handed).toHaveLength(1);
    expect(slider()!.value).toBe("10");
    expect(editor().dataset.previewState).toBe("loading");
    deliver();
    await waitFor(() => expect(settled()).toBe(true), { timeout: 60_000, interval: 50 });
    // Drawn from the arguments now: the value the encoder's scale gives for 10.
    expect(Math.abs(Number(slider()!.value) - 10)).toBeLessThan(2);
    const runs = channel.calls.filter((c) => JSON.stringify(c.args).includes('"-crf"'));
    expect(runs.length).toBeGreaterThan(0);
  }, 120_000);

  // The engine holds the new value before the page has handled its input event; a render landing between must not write the older one back.
  it("keeps a slider move and typed crop sizes when the view draws something else before their input events", async () => {
    const setNative = (input: HTMLInputElement, value: string) => Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    const moved = await renderWindow({ sourceMetadata: KNOWN });
    await waitFor(() => expect(!!moved.slider() && !moved.slider()!.disabled && moved.settled()).toBe(true), { timeout: 60_000, interval: 50 });
    act(() => {
      fireEvent.change(moved.slider()!, { target: { value: "10" } });
    });
    moved.deliver();
    // Drawn from the arguments: a strength of 9.8 for "-crf 5", shown as the slider's whole step.
    await waitFor(() => expect(moved.settled() && moved.slider()!.value).toBe("10"), { timeout: 60_000, interval: 50 });
    setNative(moved.slider()!, "90");
    moved.redraw();
    act(() => {
      moved.slider()!.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(moved.handed.map((next) => next.join(" "))).toEqual(["-crf 5", "-crf 46"]);
    expect(moved.slider()!.value).toBe("90");
    cleanup();

    const { view, crops, redraw } = await renderWindow({ sourceMetadata: KNOWN, cropping: true });
    const field = (key: string) => view.container.querySelector(`[data-testid="preview-crop-${key}"]`) as HTMLInputElement;
    await waitFor(() => expect(!!field("width") && !field("width").disabled).toBe(true));
    for (const [key, value] of Object.entries({ width: "80", height: "60", x: "20", y: "10" })) {
      setNative(field(key), value);
      redraw();
      act(() => {
        field(key).dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    expect(crops[crops.length - 1]).toEqual({ x: 20, y: 10, width: 80, height: 60 });
    expect(["width", "height", "x", "y"].map((key) => field(key).value)).toEqual(["80", "60", "20", "10"]);
  }, 120_000);

  it("shows each stage's output with that output's own size, never the one before's", async () => {
    const { editor, slider, badge, settled, deliver } = await renderWindow({ sourceMetadata: KNOWN });
    await waitFor(() => expect(!!slider() && !slider()!.disabled && settled()).toBe(true), { timeout: 60_000, interval: 50 });
    // Every state the page drew after the change, in order, as [stage, size read on the badge].
    const drawn: [string, string | null][] = [];
    const note = () => drawn.push([editor().dataset.previewStage ?? "", /[\d.]+ (KB|MB|B)\b/.exec(badge())?.[0] ?? null]);
    const watch = new MutationObserver(note);
    watch.observe(editor(), { subtree: true, childList: true, characterData: true, attributes: true });
    act(() => {
      fireEvent.change(slider()!, { target: { value: "90" } });
    });
    deliver();
    await waitFor(() => expect(settled() && drawn.length > 0 && drawn[drawn.length - 1]![0] === "full").toBe(true), { timeout: 60_000, interval: 50 });
    watch.disconnect();
    // One stage's output is one file: while the same stage stays on screen, the badge gives one size.
    const segments: { stage: string; sizes: Set<string> }[] = [];
    for (const [stage, size] of drawn) {
      if (segments[segments.length - 1]?.stage !== stage) segments.push({ stage, sizes: new Set() });
      if (size) segments[segments.length - 1]!.sizes.add(size);
    }
    const run = segments.slice(segments.findIndex((s) => s.stage !== "full"));
    expect(run.length).toBeGreaterThan(1);
    expect(run.filter((s) => s.sizes.size > 1).map((s) => [s.stage, [...s.sizes]])).toEqual([]);
  }, 120_000);

  it("is not ready while the source video has not told its size", async () => {
    // What the engine has and the test page does not: playing, and addresses for bytes.
    const played = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const paused = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const url = URL as unknown as Record<string, unknown>;
    const kept = { createObjectURL: url.createObjectURL, revokeObjectURL: url.revokeObjectURL };
    let urls = 0;
    Object.assign(url, { createObjectURL: () => `blob:test/${++urls}`, revokeObjectURL: () => {} });
    try {
      // Read into memory, so the source plays from its bytes in the page.
      const { view, editor, badge, settled } = await renderWindow({ budgetMB: 10 });
      const video = () => view.container.querySelector(".portable-source video") as HTMLVideoElement | null;
      // The memory limit is known once its notice goes; the source's size is not.
      await waitFor(() => expect(!!video() && !view.container.querySelector('[data-testid="preview-message"]')).toBe(true));
      expect([editor().dataset.previewState, badge()]).toEqual(["loading", "After · Updating preview…"]);
      const el = video()!;
      for (const [key, value] of Object.entries({ videoWidth: 160, videoHeight: 120, duration: 4 })) Object.defineProperty(el, key, { value, configurable: true });
      act(() => {
        fireEvent.loadedMetadata(el);
      });
      await waitFor(() => expect(settled()).toBe(true), { timeout: 60_000, interval: 50 });
    } finally {
      cleanup();
      played.mockRestore();
      paused.mockRestore();
      Object.assign(url, kept);
    }
  }, 120_000);
});
