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

// The text area holds pages of blocks of lines. Blocks and pages out of
// view skip layout (content-visibility in logWindow.css), and an addition
// touches only the last page, so a growing log costs the engine the lines
// in view and the lines added, not the whole log again.
const LINES_PER_BLOCK = 64;
const BLOCKS_PER_PAGE = 32;

function appendBlocks(element: HTMLElement, text: string) {
  const lines = text.split("\n");
  let page = element.lastElementChild as HTMLElement | null;
  for (let i = 0; i < lines.length; i += LINES_PER_BLOCK) {
    if (!page || page.childElementCount >= BLOCKS_PER_PAGE) {
      page = document.createElement("span");
      page.className = "log-window-page";
      element.appendChild(page);
    }
    const block = document.createElement("span");
    block.className = "log-window-chunk";
    block.textContent = lines.slice(i, i + LINES_PER_BLOCK).join("\n");
    page.appendChild(block);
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
