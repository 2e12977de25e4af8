// Letting go of media elements without stopping the page.
//
// This web engine plays page (blob:) addresses through a pipeline whose
// streaming thread, while a stream starts, waits for the page's thread to
// take note of it. Tearing that pipeline down from the page's thread at the
// same moment (a new src, load() or a removed src) waits for the streaming
// thread in turn, and the page hangs for good. So an element is never given
// another address (a new address gets a new element), and one that goes is
// paused first and let go only a moment later, once its stream is still.
import { useCallback, type MutableRefObject } from "react";

export const RELEASE_DELAY_MS = 250;

type Later = (run: () => void, ms: number) => unknown;

/** Pauses the element now and drops its source and pipeline after `delay` ms. */
export function releaseMedia(el: HTMLMediaElement, delay = RELEASE_DELAY_MS, later: Later = (run, ms) => setTimeout(run, ms)): void {
  try {
    el.pause();
  } catch {
    // an element that cannot pause has nothing playing
  }
  later(() => {
    el.removeAttribute("src");
    el.load();
  }, delay);
}

/**
 * A ref callback that keeps `ref` up to date and releases a media element
 * that React removes (see above); other elements are only kept.
 */
export function useReleasingRef<T extends object>(ref: MutableRefObject<T | null>): (el: T | null) => void {
  return useCallback(
    (el: T | null) => {
      const old = ref.current;
      ref.current = el;
      if (old && old !== el && typeof HTMLMediaElement !== "undefined" && old instanceof HTMLMediaElement) releaseMedia(old);
    },
    [ref],
  );
}
