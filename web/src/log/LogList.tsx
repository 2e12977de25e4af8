// The whole log as a list that draws only the rows in view: appending a
// line adds a row at most, and a log of a million lines holds a few dozen
// elements. It follows the newest line while scrolled to the bottom and
// stays put when the reader scrolled up. Rows have one height; a line too
// long for the width is cut, not wrapped. (Browsers cap an element's height
// at some tens of millions of pixels: beyond about a million lines of 18 px
// the oldest rows cannot be scrolled to.)
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { LogStore } from "./logStore";
import { useLogSize } from "./useLog";
import { atBottom, bottomOf, visibleRows } from "./windowing";

export interface LogListProps {
  store: LogStore;
  /** The viewport's height in pixels. */
  height: number;
  rowHeight?: number;
  /** Rows drawn beyond each edge of the viewport. */
  overscan?: number;
  className?: string;
}

const Row = memo(function Row({ text, top, height }: { text: string; top: number; height: number }) {
  return (
    <div className="absolute inset-x-0 overflow-hidden whitespace-pre font-mono text-xs" style={{ top, height, lineHeight: `${height}px` }} data-testid="log-row">
      {text}
    </div>
  );
});

export function LogList({ store, height, rowHeight = 18, overscan = 8, className = "" }: LogListProps) {
  const count = useLogSize(store);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ following: true, scrollTop: 0 });
  const top = view.following ? bottomOf(height, rowHeight, count) : view.scrollTop;

  useLayoutEffect(() => {
    if (view.following && box.current) box.current.scrollTop = bottomOf(height, rowHeight, count);
  }, [view.following, count, height, rowHeight]);

  const { first, end } = visibleRows(top, height, rowHeight, count, overscan);
  const rows = [];
  for (let i = first; i < end; i++) rows.push(<Row key={i} text={store.line(i)!} top={i * rowHeight} height={rowHeight} />);
  return (
    <div
      ref={box}
      role="log"
      className={`relative overflow-y-auto ${className}`}
      style={{ height }}
      data-testid="log-list"
      onScroll={(event) => {
        const at = event.currentTarget.scrollTop;
        setView({ following: atBottom(at, height, rowHeight, count), scrollTop: at });
      }}
    >
      <div className="relative" style={{ height: count * rowHeight }}>
        {rows}
      </div>
    </div>
  );
}
