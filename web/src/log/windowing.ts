// Which rows of a long list of equal-height rows a viewport shows.

export interface RowRange {
  /** The first row to draw. */
  first: number;
  /** One past the last row to draw. */
  end: number;
}

/**
 * The rows a viewport of `viewport` pixels scrolled to `scrollTop` shows,
 * widened by `overscan` rows on each side so a short scroll shows no gap.
 * Any count, height or position is clamped: the answer always lies in
 * 0..count, and an empty list or a viewport without height draws nothing.
 */
export function visibleRows(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 8): RowRange {
  if (!(count > 0) || !(rowHeight > 0) || !(viewport > 0)) return { first: 0, end: 0 };
  const top = Math.max(0, Number.isFinite(scrollTop) ? scrollTop : 0);
  const first = Math.min(count, Math.floor(top / rowHeight));
  const end = Math.min(count, Math.ceil((top + viewport) / rowHeight));
  return { first: Math.max(0, first - overscan), end: Math.min(count, end + overscan) };
}

/** Whether a viewport scrolled to `scrollTop` shows the last row (within one row). */
export function atBottom(scrollTop: number, viewport: number, rowHeight: number, count: number): boolean {
  return scrollTop + viewport >= count * rowHeight - rowHeight;
}

/** The scroll position that shows the last row at the bottom. */
export function bottomOf(viewport: number, rowHeight: number, count: number): number {
  return Math.max(0, count * rowHeight - viewport);
}
