import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RELEASE_DELAY_MS, useReleasingRef } from "./mediaRelease";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The element as PortablePreview draws it: keyed by its address.
function Player({ src }: { src: string }) {
  const ref = useRef<HTMLAudioElement | null>(null);
  const keep = useReleasingRef(ref);
  return <audio key={src} ref={keep} src={src} />;
}

describe("media elements under useReleasingRef", () => {
  it("gives a new address a new element and lets the old one go only after a pause and a delay", () => {
    vi.useFakeTimers();
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const { container, rerender } = render(<Player src="blob:first" />);
    const first = container.querySelector("audio")!;
    rerender(<Player src="blob:second" />);
    const second = container.querySelector("audio")!;
    expect(second).not.toBe(first);
    expect(second.getAttribute("src")).toBe("blob:second");
    // Paused at once, its address still untouched in the same moment.
    expect(pause.mock.contexts).toEqual([first]);
    expect(first.getAttribute("src")).toBe("blob:first");
    expect(load).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS - 1));
    expect(first.getAttribute("src")).toBe("blob:first");
    act(() => vi.advanceTimersByTime(1));
    expect(first.hasAttribute("src")).toBe(false);
    expect(load.mock.contexts).toEqual([first]);
    // The element on screen is never released.
    expect(second.getAttribute("src")).toBe("blob:second");
  });

  it("releases the element when the view goes", () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const { container, unmount } = render(<Player src="blob:only" />);
    const only = container.querySelector("audio")!;
    unmount();
    act(() => vi.advanceTimersByTime(RELEASE_DELAY_MS));
    expect(load.mock.contexts).toEqual([only]);
  });
});
