// A view's subscription to a log: one update per frame however many lines
// arrived in it, so a tool printing thousands of lines costs the view a
// render per frame, not per line.
import { useEffect, useState } from "react";
import type { LogStore } from "./logStore";

const nextFrame = (run: () => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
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
