// The output-format picker: a button showing the chosen format, and a
// searchable list of the formats every input can reach, by group. What the
// button shows is the `value` it is given; nothing is held in the page's
// own form state, so the shown format is always the one a run uses.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { OutputGroup } from "../catalogue/ranking";
import { formatDisplayName, splitFormatName } from "../tools/tools";
import { searchOutputGroups, viaDescription, type FormatOption } from "./outputFormats";

export interface FormatPickerProps {
  /** The ranked groups ("Recommended" first), listed while nothing is searched. */
  groups: readonly OutputGroup<FormatOption>[];
  /** The same formats before ranking, searched while a search text is typed. */
  unrankedGroups: readonly OutputGroup<FormatOption>[];
  value: string;
  /** Several input formats are selected (the empty list then says why). */
  mixed: boolean;
  disabled?: boolean;
  onPick: (format: string) => void;
}

type Translate = ReturnType<typeof useLanguage>["t"];

/** The group's label in the interface language; a multi-step group as "{category} (Multi-step)". */
function groupLabel(label: string, t: Translate): string {
  const multi = / \(Multi-step\)$/.exec(label);
  const category = multi ? label.slice(0, multi.index) : label;
  const names: Record<string, () => string> = {
    Recommended: () => t("Recommended"),
    Image: () => t("Image"),
    Video: () => t("Video"),
    Audio: () => t("Audio"),
    Ebook: () => t("Ebook"),
    Spreadsheet: () => t("Spreadsheet"),
    Presentation: () => t("Presentation"),
    Document: () => t("Document"),
    Email: () => t("Email"),
    Comics: () => t("Comics"),
    Subtitle: () => t("Subtitle"),
    Other: () => t("Other"),
  };
  const name = names[category]?.() ?? category;
  return multi ? t("{category} (Multi-step)", { category: name }) : name;
}

/** The display name: upper case, the part after the first "_" smaller. */
export function FormatName({ format }: { format: string }) {
  const [main, rest] = splitFormatName(format);
  return (
    <span title={formatDisplayName(format)}>
      {main}
      {rest && <small className="ml-1 text-[0.7em] opacity-70">{rest}</small>}
    </span>
  );
}

export function FormatPicker({ groups, unrankedGroups, value, mixed, disabled, onPick }: FormatPickerProps) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [maxHeight, setMaxHeight] = useState(320);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const listId = useId();
  const shown = useMemo(() => searchOutputGroups(groups, unrankedGroups, query), [groups, unrankedGroups, query]);
  const flat = useMemo(() => shown.flatMap((group) => group.options.map((option) => ({ group: group.label, option }))), [shown]);

  useEffect(() => {
    if (!open) return;
    search.current?.focus();
    const outside = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [open]);
  // A running conversion closes the list: no pick may land under it.
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const openList = () => {
    // The list ends above the window's bottom edge (the wide window is short).
    const bottom = button.current?.getBoundingClientRect().bottom ?? 0;
    setMaxHeight(Math.max(120, Math.min(320, window.innerHeight - bottom - 12)));
    setQuery("");
    const at = groups.flatMap((g) => g.options).findIndex((o) => o.value === value);
    setActive(Math.max(0, at));
    setOpen(true);
  };
  const pick = (format: string) => {
    setOpen(false);
    button.current?.focus();
    if (format !== value) onPick(format);
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((i) => (flat.length ? (i + step + flat.length) % flat.length : 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      const entry = flat[Math.min(active, flat.length - 1)];
      if (entry) pick(entry.option.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      setOpen(false);
      button.current?.focus();
    }
  };

  const empty = flat.length === 0 ? (mixed && groups.length === 0 ? t("No output format is compatible with all selected files.") : t("No matching formats")) : null;
  let index = -1;
  return (
    <div ref={root} className="format-picker relative">
      <button
        ref={button}
        type="button"
        className="select select-bordered w-full items-center"
        data-testid="format"
        value={value}
        aria-label={t("Output format")}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => (open ? setOpen(false) : openList())}
      >
        <span className="truncate">{value ? <FormatName format={value} /> : <span className="opacity-60">{t("Select…")}</span>}</span>
      </button>
      {open && (
        <div className="absolute right-0 z-40 mt-1 flex w-60 min-w-full max-w-[90vw] flex-col rounded-box border border-base-300 bg-base-100 shadow-lg" style={{ maxHeight }} data-testid="format-menu">
          <input
            ref={search}
            type="search"
            className="input input-bordered input-sm m-2"
            aria-label={t("Search formats")}
            placeholder={t("Search formats")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setActive(0);
            }}
            onKeyDown={keys}
            aria-controls={listId}
            aria-activedescendant={flat[active] ? `${listId}-${active}` : undefined}
          />
          <div id={listId} role="listbox" aria-label={t("Output format")} className="overflow-auto px-1 pb-2">
            {empty && (
              <p className="px-3 py-2 text-sm opacity-70" data-testid="format-empty">
                {empty}
              </p>
            )}
            {shown.map((group) => (
              <div key={group.label} role="group" aria-label={groupLabel(group.label, t)}>
                <div className="px-3 pt-2 text-xs font-semibold uppercase opacity-60">{groupLabel(group.label, t)}</div>
                {group.options.map((option) => {
                  index++;
                  const at = index;
                  const via = viaDescription(option.via);
                  return (
                    <div
                      key={option.value}
                      id={`${listId}-${at}`}
                      role="option"
                      aria-selected={option.value === value}
                      data-value={option.value}
                      className={`flex cursor-pointer items-baseline gap-2 rounded px-3 py-1 text-sm ${at === active ? "bg-base-200" : ""} ${option.value === value ? "font-semibold" : ""}`}
                      onPointerEnter={() => setActive(at)}
                      onClick={() => pick(option.value)}
                    >
                      <FormatName format={option.value} />
                      {via && <span className="truncate text-xs opacity-60">{t("(via {pathDescription})", { pathDescription: via })}</span>}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
