// An in-page drop-down that opens towards the side with room and stays over
// everything (native preview overlays re-measure on "mrv-preview-overlay").
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { menuPlacement, type DropdownEntry } from "./settingControl";

export interface SettingDropdownProps {
  label: string;
  value: string;
  options: DropdownEntry[];
  disabled?: boolean;
  onChange: (value: string) => void;
}

interface Position {
  left: number;
  width: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

const GAP = 6;

export function SettingDropdown({ label, value, options, disabled, onChange }: SettingDropdownProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<Position | null>(null);
  const control = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const selected = options.find((o) => o.value === value) ?? options[0];

  const measure = useCallback(() => {
    const rect = control.current?.getBoundingClientRect();
    if (!rect) return;
    const { above, maxHeight } = menuPlacement(rect, window.innerHeight);
    setPosition(
      above
        ? { left: rect.left, width: rect.width, bottom: window.innerHeight - rect.top + GAP, maxHeight }
        : { left: rect.left, width: rect.width, top: rect.bottom + GAP, maxHeight },
    );
    window.dispatchEvent(new Event("mrv-preview-overlay"));
  }, []);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const observer = new ResizeObserver(measure);
    if (control.current) observer.observe(control.current);
    const outside = (event: Event) => {
      const target = event.target as Node | null;
      if (target && (list.current?.contains(target) || control.current?.contains(target))) return;
      setOpen(false);
    };
    window.addEventListener("resize", measure);
    window.addEventListener("wheel", outside, { capture: true, passive: true });
    window.addEventListener("scroll", outside, true);
    window.addEventListener("pointerdown", outside, true);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
      window.removeEventListener("wheel", outside, { capture: true });
      window.removeEventListener("scroll", outside, true);
      window.removeEventListener("pointerdown", outside, true);
    };
  }, [open, measure]);

  const choose = (next: string) => {
    setOpen(false);
    if (next !== value) onChange(next);
    control.current?.focus();
  };

  return (
    <>
      <button
        ref={control}
        type="button"
        className="btn btn-sm btn-outline min-h-6 w-full justify-between text-xs font-normal normal-case"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            setOpen(true);
          } else if (e.key === "Escape") setOpen(false);
        }}
      >
        <span className="truncate">{selected?.label}</span>
        <span aria-hidden>▾</span>
      </button>
      {open &&
        position &&
        createPortal(
          <ul
            ref={list}
            role="listbox"
            aria-label={label}
            className="menu fixed z-50 flex-nowrap overflow-auto rounded-box border border-base-300 bg-base-100 p-1 text-xs shadow"
            style={{ left: position.left, minWidth: position.width, top: position.top, bottom: position.bottom, maxHeight: position.maxHeight }}
          >
            {options.map((option) => (
              <li key={option.value} role="option" aria-selected={option.value === value}>
                <button type="button" className={`whitespace-normal text-left ${option.value === value ? "active" : ""}`} onClick={() => choose(option.value)}>
                  {option.label}
                </button>
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </>
  );
}
