import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { RELEASE_DELAY_MS } from "../preview/mediaRelease";
import { MemoryStoreFile } from "../preferences/testStore";
import { OutputPreview, type OutputPreviewProps } from "./OutputPreview";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const clip = { name: "clip.mp4", size: 1000, type: "video/mp4", arrayBuffer: async () => new ArrayBuffer(0) };
const props = (over: Partial<OutputPreviewProps>): OutputPreviewProps => ({
  format: "gif",
  files: [clip],
  fileType: "video",
  cropSettings: null,
  maxPreviewSize: 1 << 20,
  sourceUrl: "blob:first",
  convertedPreviewUrl: null,
  convertedPreviewSvg: null,
  convertedPreviewError: null,
  isConvertedPreviewLoading: false,
  ...over,
});

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
const inPage = (p: OutputPreviewProps) => (
  <LanguageProvider environment={environment}>
    <OutputPreview {...p} />
  </LanguageProvider>
);

describe("the output preview's looping source video", () => {
  // Swapping or dropping a playing blob: video in the same moment can hang the web engine.
  it.each([
    ["plain", null],
    ["cropped", { x: 0, y: 0, width: 10, height: 10 }],
  ])("%s: is paused before its address changes and released a moment after it goes", async (_kind, cropSettings) => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const { container, rerender, unmount } = render(inPage(props({ cropSettings })));
    await screen.findByTestId("output-preview");
    vi.useFakeTimers();
    const video = container.querySelector("video")!;
    expect(video.getAttribute("src")).toBe("blob:first");
    rerender(inPage(props({ cropSettings, sourceUrl: "blob:second" })));
    expect(pause.mock.contexts).toEqual([video]);
    expect(video.getAttribute("src")).toBe("blob:first");
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS));
    expect(video.getAttribute("src")).toBe("blob:second");
    unmount();
    expect(video.getAttribute("src")).toBe("blob:second");
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS));
    expect(video.hasAttribute("src")).toBe(false);
  });
});
