import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RELEASE_DELAY_MS, SafeMedia } from "./mediaRelease";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function stubbedMedia() {
  vi.useFakeTimers();
  return {
    pause: vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {}),
    load: vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {}),
  };
}

describe("SafeMedia", () => {
  it("takes its first address at once and a new one only after a pause and the delay", () => {
    const { pause } = stubbedMedia();
    const { container, rerender } = render(<SafeMedia kind="audio" src="blob:first" />);
    const el = container.querySelector("audio")!;
    expect(el.getAttribute("src")).toBe("blob:first");
    expect(pause).not.toHaveBeenCalled();
    rerender(<SafeMedia kind="audio" src="blob:second" />);
    // Paused at once; the old pipeline is not touched in the same moment.
    expect(pause.mock.contexts).toEqual([el]);
    expect(el.getAttribute("src")).toBe("blob:first");
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS - 1));
    expect(el.getAttribute("src")).toBe("blob:first");
    act(() => vi.advanceTimersByTime(1));
    expect(el.getAttribute("src")).toBe("blob:second");
    expect(container.querySelector("audio")).toBe(el);
  });

  it("takes only the newest of quick changes", () => {
    stubbedMedia();
    const { container, rerender } = render(<SafeMedia kind="video" src="blob:a" />);
    rerender(<SafeMedia kind="video" src="blob:b" />);
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS / 2));
    rerender(<SafeMedia kind="video" src="blob:c" />);
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS));
    expect(container.querySelector("video")!.getAttribute("src")).toBe("blob:c");
  });

  it("is paused when it goes and releases its source after the delay", () => {
    const { pause, load } = stubbedMedia();
    const { container, unmount } = render(<SafeMedia kind="audio" src="blob:only" />);
    const el = container.querySelector("audio")!;
    unmount();
    expect(pause.mock.contexts).toEqual([el]);
    expect(el.getAttribute("src")).toBe("blob:only");
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS));
    expect(el.hasAttribute("src")).toBe(false);
    expect(load.mock.contexts).toEqual([el]);
  });
});
