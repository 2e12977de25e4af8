// An input the user edits whose shown value the page writes only when that
// value changes, or right after the input's own change was handled. A render
// made for anything else leaves the element alone: a controlled input would
// write its older value back over a slider move or a typed number that the
// engine holds but whose input event has not reached the page yet, and the
// edit would be lost.
import { useLayoutEffect, useReducer, useRef, type InputHTMLAttributes } from "react";

export interface EditedInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue"> {
  /** What the page holds; for a range, a whole step, or the engine keeps a different value than the page wrote. */
  value: number | string;
}

export function EditedInput({ value, onChange, ...rest }: EditedInputProps) {
  const element = useRef<HTMLInputElement>(null);
  const written = useRef<string | null>(null);
  const handled = useRef(false);
  // Drawn again after each change, so the value is written back even when the page kept the same one.
  const [, drawAgain] = useReducer((n: number) => n + 1, 0);
  const text = String(value);
  useLayoutEffect(() => {
    const input = element.current;
    if (!input) return;
    // After a handled change the page's value is shown even when it stayed the same: a refused edit shows as refused.
    if (text !== written.current || handled.current) {
      if (input.value !== text) input.value = text;
      written.current = text;
    }
    handled.current = false;
  });
  return (
    <input
      {...rest}
      ref={element}
      onChange={(e) => {
        handled.current = true;
        onChange?.(e);
        drawAgain();
      }}
    />
  );
}
