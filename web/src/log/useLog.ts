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

/** The store's line count, updated at most once per frame. */
export function useLogSize(store: LogStore): number {
  const [size, setSize] = useState(store.size);
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const update = () => {
      cancel = null;
      setSize(store.size);
    };
    update();
    const stop = store.subscribe(() => {
      cancel ??= nextFrame(update);
    });
    return () => {
      stop();
      cancel?.();
    };
  }, [store]);
  return size;
}
