// An edit the engine holds before the page has handled its input event
// survives a render made meanwhile for something else.
import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { EditedInput } from "./EditedInput";

afterEach(cleanup);

const setNative = (input: HTMLInputElement, value: string) => Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);

/** A field whose page keeps what `accept` makes of each change, and re-renders on `redraw` for something else. */
function renderField(type: "range" | "number", start: number, accept: (next: number, held: number) => number = (next) => next) {
  const changes: number[] = [];
  const controls = { redraw: () => {} };
  function Page() {
    const [value, setValue] = useState(start);
    const [, setOther] = useState(0);
    controls.redraw = () => setOther((n) => n + 1);
    return (
      <EditedInput
        type={type}
        min={0}
        max={type === "range" ? 100 : undefined}
        value={value}
        onChange={(e) => {
          const next = Number(e.target.value);
          changes.push(next);
          setValue((held) => accept(next, held));
        }}
      />
    );
  }
  const view = render(<Page />);
  const input = view.container.querySelector("input") as HTMLInputElement;
  return { input, changes, redraw: () => act(() => controls.redraw()) };
}

describe("EditedInput", () => {
  it.each([
    { type: "range" as const, start: 10, typed: "90" },
    { type: "number" as const, start: 320, typed: "160" },
  ])("a $type keeps $typed when a render lands between the engine's change and its input event", ({ type, start, typed }) => {
    const { input, changes, redraw } = renderField(type, start);
    expect(input.value).toBe(String(start));
    setNative(input, typed);
    redraw();
    expect(input.value).toBe(typed);
    act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(changes).toEqual([Number(typed)]);
    expect(input.value).toBe(typed);
  });

  it("shows a value the page changed by itself, and the page's value after a refused edit", () => {
    // The page keeps values up to 50 only.
    const { input, changes } = renderField("range", 10, (next, held) => (next <= 50 ? next : held));
    setNative(input, "40");
    act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(input.value).toBe("40");
    setNative(input, "90");
    act(() => {
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(changes).toEqual([40, 90]);
    expect(input.value).toBe("40");
  });
});
