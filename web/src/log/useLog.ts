// A view's subscription to a log: one update per frame however many lines
// arrived in it, so a tool printing thousands of lines costs the view a
// render per frame, not per line.
import { useEffect, useState } from "react";
import type { LogStore } from "./logStore";

// The next frame, or 100 ms when frames are not drawn (a hidden or not yet
// shown window pauses them), whichever comes first.
const nextFrame = (run: () => void): (() => void) => {
  let frame: number | null = null;
  const timer = setTimeout(() => {
    if (frame !== null) cancelAnimationFrame(frame);
    run();
  }, 100);
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      clearTimeout(timer);
      run();
    });
  }
  return () => {
    clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
  };
};

// `run` after `ms`; answers the function that cancels it.
const after = (ms: number, run: () => void): (() => void) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

/**
 * The store's line count, updated at most once per frame; with `spacingMs`,
 * also no sooner than that after the previous update (the first line after a
 * quiet spell still shows within a frame).
 */
export function useLogSize(store: LogStore, spacingMs = 0): number {
  const [size, setSize] = useState(store.size);
  useEffect(() => {
    let cancel: (() => void) | null = null;
    let last = -Infinity;
    const update = () => {
      cancel = null;
      last = now();
      setSize(store.size);
    };
    update();
    const stop = store.subscribe(() => {
      if (cancel) return;
      const wait = last + spacingMs - now();
      cancel = wait > 0 ? after(wait, update) : nextFrame(update);
    });
    return () => {
      stop();
      cancel?.();
    };
  }, [store, spacingMs]);
  return size;
}
