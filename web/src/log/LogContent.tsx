// The log window's page: the main window's whole log, following its end
// while the reader is there, with a Copy button.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { currentWindow } from "../bridge/window";
import { useLanguage } from "../i18n/LanguageProvider";
import { ThemeChanger } from "../theme/ThemeChanger";
import type { LogChanges } from "./logReader";
import { useLogSnapshot } from "./useLogSnapshot";
import "./logWindow.css";

const FOLLOW_WITHIN_PX = 24;
const COPIED_MS = 1800;

// The text area holds a tree of lines: blocks of 64 lines, pages of 8
// blocks, volumes of 8 pages, shelves of 8 volumes. Pages and blocks out
// of view skip layout (content-visibility in logWindow.css), and an addition
// touches only the last branch, so a growing log costs the engine the lines
// in view and the lines added, not the whole log again. Each frame the
// engine still walks the children of every element it does not skip; no
// element has more than 8 children but the text area, which has one per
// 32,768 lines (a flat list of pages cost a following window about 2.5 times
// as much on a log of 400,000 lines).
export const LINES_PER_BLOCK = 64;
export const FANOUT = 8;
// Outermost first; blocks (class log-window-chunk) sit in the last.
export const LEVELS = ["log-window-shelf", "log-window-volume", "log-window-page"] as const;

/** The element the next block goes into, made (with its branch) when the last one is full. */
function openBranch(element: HTMLElement): HTMLElement {
  // The branch down the last children, and whether each node on it is full.
  const path: (HTMLElement | null)[] = [];
  let node: HTMLElement | null = element;
  for (let level = 0; level < LEVELS.length; level++) {
    node = node ? (node.lastElementChild as HTMLElement | null) : null;
    path.push(node);
  }
  // The deepest node with room; every node below it on the branch is made anew.
  let keep: number = LEVELS.length;
  while (keep > 0 && (path[keep - 1] === null || path[keep - 1]!.childElementCount >= FANOUT)) keep--;
  let parent = keep === 0 ? element : path[keep - 1]!;
  for (let level = keep; level < LEVELS.length; level++) {
    const made = document.createElement("span");
    made.className = LEVELS[level]!;
    parent.appendChild(made);
    parent = made;
  }
  return parent;
}

/**
 * How tall the text area's lines are and how many characters fit on one,
 * read from the area's style, for the heights of pages not laid out yet.
 * Null where the engine cannot say (no canvas to measure the font on).
 */
interface LineMetrics {
  rowHeight: number;
  charsPerRow: number;
}

function lineMetrics(element: HTMLElement): LineMetrics | null {
  if (typeof OffscreenCanvas === "undefined") return null;
  const context = new OffscreenCanvas(1, 1).getContext("2d");
  if (!context) return null;
  const style = getComputedStyle(element);
  context.font = `${style.fontSize} ${style.fontFamily}`;
  const charWidth = context.measureText("0".repeat(64)).width / 64;
  const rowHeight = parseFloat(style.lineHeight);
  const width = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (!(charWidth > 0) || !(rowHeight > 0) || !(width > 0)) return null;
  return { rowHeight, charsPerRow: Math.max(1, Math.floor(width / charWidth)) };
}

/** The height a block of these lines takes once laid out, when its characters are one cell wide each. */
function estimatedHeight(lines: string[], metrics: LineMetrics): number {
  let rows = 0;
  for (const line of lines) rows += Math.max(1, Math.ceil(line.length / metrics.charsPerRow));
  return rows * metrics.rowHeight;
}

// A page that enters as `content-visibility: auto` is laid out once in full
// before the engine finds it out of view, which for a batch of 100,000
// lines was most of the log window's work. So the new pages of an addition
// that cannot be in view enter skipped (class log-window-fresh) and become
// `auto` after the frame that shows the addition; each gets the height its
// lines will take, so the scroll bar and the view stay put when it is laid
// out later. In view may be the page the addition starts in (the old end
// was, and it is an old page) and its last pages, one view's height of
// them (the new end).
const FRESH = "log-window-fresh";

function appendBlocks(element: HTMLElement, text: string, fresh: HTMLElement[]) {
  const metrics = lineMetrics(element);
  const lines = text.split("\n");
  const made: HTMLElement[] = []; // the pages this addition opened, in order
  const heights = new Map<HTMLElement, number>(); // what the addition adds to each page it reaches
  for (let i = 0; i < lines.length; i += LINES_PER_BLOCK) {
    const block = document.createElement("span");
    block.className = "log-window-chunk";
    const own = lines.slice(i, i + LINES_PER_BLOCK);
    block.textContent = own.join("\n");
    const page = openBranch(element);
    if (page.childElementCount === 0) made.push(page);
    page.appendChild(block);
    if (metrics) heights.set(page, (heights.get(page) ?? 0) + estimatedHeight(own, metrics));
  }
  if (!metrics) return;
  const opened = new Set(made);
  for (const [page, height] of heights) {
    // An old page not laid out since (out of view) grows by its new lines' estimate.
    const before = opened.has(page) ? 0 : parseFloat(page.style.containIntrinsicSize.replace("auto", "")) || 0;
    page.style.containIntrinsicSize = `auto ${before + height}px`;
  }
  // From the end back, the new pages that fill one view stay in view; the new pages before them do not.
  // (The page the addition started in, when it had room, is an old one.)
  let inView = made.length;
  for (let below = 0; inView > 0 && below < element.clientHeight; ) below += heights.get(made[--inView]!)!;
  for (let i = 0; i < inView; i++) {
    made[i]!.classList.add(FRESH);
    fresh.push(made[i]!);
  }
}

/**
 * Keeps the text area in step with the log: the whole text after a
 * replacement (or after a message was shown), else only the pieces added;
 * a line break that starts a piece is the boundary between two blocks.
 */
function useGrowingText(
  area: React.RefObject<HTMLPreElement | null>,
  text: string,
  message: string | null,
  changes: () => LogChanges,
  onPage: (page: Element) => void,
) {
  const whole = useRef(true);
  const fresh = useRef<HTMLElement[]>([]);
  const settling = useRef<{ frame: number | null; task: ReturnType<typeof setTimeout> | null }>({ frame: null, task: null });
  // After the frame that showed them, the new pages out of view become `auto`.
  const settle = useCallback(() => {
    const pending = settling.current;
    if (pending.frame !== null || pending.task !== null || fresh.current.length === 0) return;
    pending.frame = requestAnimationFrame(() => {
      pending.frame = null;
      pending.task = setTimeout(() => {
        pending.task = null;
        for (const page of fresh.current.splice(0)) page.classList.remove(FRESH);
      }, 0);
    });
  }, []);
  useEffect(
    () => () => {
      const pending = settling.current;
      if (pending.frame !== null) cancelAnimationFrame(pending.frame);
      if (pending.task !== null) clearTimeout(pending.task);
    },
    [],
  );
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const { replaced, added } = changes();
    if (message !== null) {
      element.textContent = message;
      fresh.current = [];
      whole.current = true;
      return;
    }
    if (replaced || whole.current) {
      element.textContent = "";
      fresh.current = [];
      appendBlocks(element, text, fresh.current);
      whole.current = false;
    } else {
      for (const piece of added) appendBlocks(element, piece.startsWith("\n") ? piece.slice(1) : piece, fresh.current);
    }
    for (const page of element.children) onPage(page);
    settle();
  }, [area, text, message, changes, onPage, settle]);
}

export function LogContent() {
  const { t } = useLanguage();
  const { text, error, changes } = useLogSnapshot();
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState(false);
  const followTail = useRef(true);
  const readerMoved = useRef(false);
  const pointerDown = useRef(false);
  const block = useRef<HTMLPreElement>(null);
  // A block is laid out for real only once it comes into view, and lines
  // that wrap make it taller than its estimate: the text grows under a view
  // that was at its end. While following, every such growth keeps the end
  // in view.
  const pages = useRef<{ observer: ResizeObserver | null; seen: WeakSet<Element> } | null>(null);
  if (pages.current === null) {
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            const element = block.current;
            if (element && followTail.current) element.scrollTop = element.scrollHeight;
          });
    pages.current = { observer, seen: new WeakSet() };
  }
  const onPage = useCallback((page: Element) => {
    const { observer, seen } = pages.current!;
    if (!observer || seen.has(page)) return;
    seen.add(page);
    observer.observe(page);
  }, []);
  useEffect(() => () => pages.current?.observer?.disconnect(), []);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const title = t("Log");

  useEffect(() => {
    document.title = title;
    currentWindow()
      .setTitle(title)
      .catch((failure) => console.error("Could not set the window title:", failure));
  }, [title]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const message = error ? t("Couldn’t load log.") : text.length === 0 ? t("No log data available.") : null;
  useGrowingText(block, text, message, changes, onPage);
  useLayoutEffect(() => {
    const element = block.current;
    if (element && followTail.current) element.scrollTop = element.scrollHeight;
  }, [text, message]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setCopyError(false);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (failure) {
      console.error("Could not copy the log:", failure);
      setCopyError(true);
    }
  };

  return (
    <main className="log-window">
      <ThemeChanger hidden />
      <pre
        ref={block}
        className="log-window-text"
        tabIndex={0}
        aria-label={title}
        data-testid="log-text"
        // Only the reader's own scrolling (wheel, keys, touch, the scroll
        // bar) leaves the end: blocks laid out late move the view too, and
        // that is no reader going back.
        onWheel={() => (readerMoved.current = true)}
        onTouchMove={() => (readerMoved.current = true)}
        onKeyDown={() => (readerMoved.current = true)}
        onPointerDown={() => (pointerDown.current = readerMoved.current = true)}
        onPointerUp={() => (pointerDown.current = false)}
        onScroll={(event) => {
          const e = event.currentTarget;
          if (e.scrollHeight - e.scrollTop - e.clientHeight < FOLLOW_WITHIN_PX) followTail.current = true;
          else if (readerMoved.current) followTail.current = false;
          readerMoved.current = pointerDown.current;
        }}
      />
      <footer className="log-window-footer">
        {copyError && <span role="alert" className="log-window-error">{t("Couldn’t copy log.")}</span>}
        <button type="button" className="log-copy-button btn btn-sm" disabled={text === ""} onClick={() => void copy()} data-testid="log-copy">
          {copied ? <CheckIcon /> : <CopyIcon />}
          {copied ? t("Copied") : t("Copy")}
        </button>
      </footer>
    </main>
  );
}

function CheckIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M3 8.5l3.2 3L13 4.5" />
    </svg>
  );
}

function CopyIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <rect x="5" y="5" width="8.5" height="8.5" rx="1.5" />
      <path d="M10.5 5V3.5A1.5 1.5 0 0 0 9 2H3.5A1.5 1.5 0 0 0 2 3.5V9a1.5 1.5 0 0 0 1.5 1.5H5" />
    </svg>
  );
}
