// "See formats": the formats one kind of file covers, on hover, focus or click.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { formatDisplayName } from "../tools/tools";

type OpenedBy = "pointer" | "focus" | "click";

const ROOM_BELOW = 160;

export function FormatsPopover({ formats, category }: { formats: readonly string[]; category: string }) {
  const { t } = useLanguage();
  const [openedBy, setOpenedBy] = useState<OpenedBy | null>(null);
  const [upward, setUpward] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const id = useId();

  const open = (by: OpenedBy) => {
    const rect = button.current?.getBoundingClientRect();
    const sheet = button.current?.closest("[data-sheet]")?.getBoundingClientRect();
    if (rect && sheet) {
      const below = sheet.bottom - rect.bottom;
      setUpward(below < ROOM_BELOW && rect.top - sheet.top > below);
    }
    setOpenedBy((current) => current ?? by);
  };

  useEffect(() => {
    if (!openedBy) return;
    const press = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpenedBy(null);
    };
    document.addEventListener("pointerdown", press);
    return () => document.removeEventListener("pointerdown", press);
  }, [openedBy]);

  const note = (format: string): ReactNode =>
    format === "eps" ? <small> ({t("copy only")})</small> : format === "psd" ? <small> ({t("PSD output only")})</small> : null;

  return (
    <div
      ref={root}
      className="relative"
      onPointerEnter={(e) => e.pointerType === "mouse" && open("pointer")}
      onPointerLeave={(e) => e.pointerType === "mouse" && openedBy === "pointer" && setOpenedBy(null)}
      onBlur={(e) => {
        if (!root.current?.contains(e.relatedTarget as Node)) setOpenedBy(null);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape" && openedBy) {
          e.stopPropagation();
          setOpenedBy(null);
          button.current?.focus();
        }
      }}
    >
      <button
        ref={button}
        type="button"
        className="link text-xs"
        aria-expanded={openedBy !== null}
        aria-controls={id}
        data-testid={`formats-${category}`}
        onFocus={(e) => e.currentTarget.matches(":focus-visible") && open("focus")}
        onClick={() => (openedBy === "click" ? setOpenedBy(null) : setOpenedBy("click"))}
      >
        {t("See formats")}
      </button>
      {openedBy && (
        <ul id={id} className={`absolute right-0 z-10 max-h-48 w-56 overflow-auto rounded-box bg-base-200 p-2 text-xs shadow ${upward ? "bottom-full" : "top-full"}`}>
          {formats.map((format) => (
            <li key={format}>
              {formatDisplayName(format)}
              {note(format)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
