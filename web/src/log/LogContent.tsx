// The log window's page: the main window's whole log, following its end
// while the reader is there, with a Copy button.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { currentWindow } from "../bridge/window";
import { useLanguage } from "../i18n/LanguageProvider";
import { ThemeChanger } from "../theme/ThemeChanger";
import { useLogSnapshot } from "./useLogSnapshot";
import "./logWindow.css";

const FOLLOW_WITHIN_PX = 24;
const COPIED_MS = 1800;

/**
 * Writes `content` into the block. A text that only grew gets its addition
 * as a block of its own, so the engine lays out the new lines, not the
 * whole log again.
 */
function useGrowingText(block: React.RefObject<HTMLPreElement | null>, content: string) {
  const shown = useRef<string | null>(null);
  useLayoutEffect(() => {
    const element = block.current;
    if (!element) return;
    const before = shown.current;
    if (before !== null && before !== "" && content.length > before.length && content.startsWith(before)) {
      let added = content.slice(before.length);
      // A line break that starts the addition is the boundary between the two blocks.
      if (added.startsWith("\n")) added = added.slice(1);
      const chunk = document.createElement("span");
      chunk.className = "log-window-chunk";
      chunk.textContent = added;
      element.appendChild(chunk);
    } else if (before !== content) {
      element.textContent = "";
      const chunk = document.createElement("span");
      chunk.className = "log-window-chunk";
      chunk.textContent = content;
      element.appendChild(chunk);
    }
    shown.current = content;
  }, [block, content]);
}

export function LogContent() {
  const { t } = useLanguage();
  const { text, error } = useLogSnapshot();
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState(false);
  const followTail = useRef(true);
  const block = useRef<HTMLPreElement>(null);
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

  const content = error ? t("Couldn’t load log.") : text || t("No log data available.");
  useGrowingText(block, content);
  useLayoutEffect(() => {
    const element = block.current;
    if (element && followTail.current) element.scrollTop = element.scrollHeight;
  }, [content]);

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
        onScroll={(event) => {
          const e = event.currentTarget;
          followTail.current = e.scrollHeight - e.scrollTop - e.clientHeight < FOLLOW_WITHIN_PX;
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
