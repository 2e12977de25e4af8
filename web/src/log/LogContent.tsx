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

function appendBlocks(element: HTMLElement, text: string) {
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i += LINES_PER_BLOCK) {
    const block = document.createElement("span");
    block.className = "log-window-chunk";
    block.textContent = lines.slice(i, i + LINES_PER_BLOCK).join("\n");
    openBranch(element).appendChild(block);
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
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const { replaced, added } = changes();
    if (message !== null) {
      element.textContent = message;
      whole.current = true;
      return;
    }
    if (replaced || whole.current) {
      element.textContent = "";
      appendBlocks(element, text);
      whole.current = false;
    } else {
      for (const piece of added) appendBlocks(element, piece.startsWith("\n") ? piece.slice(1) : piece);
    }
    for (const page of element.children) onPage(page);
  }, [area, text, message, changes, onPage]);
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
