import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TrimEdit } from "../conversion/edits";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { TrimTimeline } from "./TrimTimeline";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
afterEach(cleanup);

function Host({ onTrim, time = 4 }: { onTrim: (edit: TrimEdit) => void; time?: number }) {
  const [trim, setTrim] = useState<TrimEdit | null>(null);
  return (
    <LanguageProvider environment={environment}>
      <TrimTimeline
        src="" video={false} animated={false} duration={10} time={time} trim={trim} playing={false} onPlay={() => {}} onSeek={() => {}}
        onTrim={(edit) => {
          onTrim(edit);
          setTrim(edit);
        }}
      />
    </LanguageProvider>
  );
}

describe("TrimTimeline", () => {
  it("an edit stays while the host hands over its older, unchanged trim again", async () => {
    const onTrim = vi.fn();
    // A host that answers late: it hands over a fresh object of the trim it had before.
    const view = (trim: TrimEdit) => (
      <LanguageProvider environment={environment}>
        <TrimTimeline src="" video={false} animated={false} duration={10} time={0} trim={trim} playing={false} onPlay={() => {}} onSeek={() => {}} onTrim={onTrim} />
      </LanguageProvider>
    );
    const { rerender } = render(view({ start: 0, end: 10 }));
    const start = (await screen.findByLabelText("Start")) as HTMLInputElement;
    fireEvent.change(start, { target: { value: "1" } });
    fireEvent.blur(start);
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ start: 1 }));
    rerender(view({ start: 0, end: 10 }));
    expect(start.value).toBe("1.00");
    // A trim the host really changed is taken.
    rerender(view({ start: 3, end: 10 }));
    expect(start.value).toBe("3.00");
  });

  it("the host's late answer to an earlier edit does not undo the edit made after it", async () => {
    const onTrim = vi.fn();
    const view = (trim: TrimEdit | null) => (
      <LanguageProvider environment={environment}>
        <TrimTimeline src="" video={false} animated={false} duration={6} time={0} trim={trim} playing={false} onPlay={() => {}} onSeek={() => {}} onTrim={onTrim} />
      </LanguageProvider>
    );
    const { rerender } = render(view(null));
    const start = (await screen.findByLabelText("Start")) as HTMLInputElement;
    const end = screen.getByLabelText("End") as HTMLInputElement;
    fireEvent.change(start, { target: { value: "1" } });
    fireEvent.blur(start);
    fireEvent.change(end, { target: { value: "4" } });
    fireEvent.blur(end);
    // The host answers the Start edit only now, as its arguments read back (with their own duration field).
    rerender(view({ start: 1, end: 6, duration: 5 }));
    expect([start.value, end.value]).toEqual(["1.00", "4.00"]);
    rerender(view({ start: 1, end: 4, duration: 3 }));
    expect([start.value, end.value]).toEqual(["1.00", "4.00"]);
    // A trim the host changed itself is still taken, also one the user had made before.
    rerender(view({ start: 2, end: 5 }));
    expect([start.value, end.value]).toEqual(["2.00", "5.00"]);
    rerender(view({ start: 1, end: 6 }));
    expect([start.value, end.value]).toEqual(["1.00", "6.00"]);
  });

  it("Ctrl+Z in a number field edits the field, not the trim; elsewhere it undoes", async () => {
    const onTrim = vi.fn();
    render(<Host onTrim={onTrim} />);
    const start = (await screen.findByLabelText("Start")) as HTMLInputElement;
    fireEvent.focus(start);
    fireEvent.change(start, { target: { value: "2" } });
    fireEvent.blur(start);
    expect(onTrim).toHaveBeenLastCalledWith({ start: 2, end: 10, removed: [], cuts: [], speeds: [] });
    expect(start.value).toBe("2.00");

    start.focus();
    const inField = fireEvent.keyDown(start, { key: "z", ctrlKey: true });
    expect(inField).toBe(true);
    expect(onTrim).toHaveBeenCalledTimes(1);
    start.blur();

    const outside = fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    expect(outside).toBe(false);
    expect(onTrim).toHaveBeenLastCalledWith({ start: 0, end: 10, removed: [], cuts: [], speeds: [] });
    expect(start.value).toBe("0.00");
    expect((screen.getByRole("button", { name: "Redo (Ctrl / ⌘ Shift Z)" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("cuts at the current time, selects a section, deletes it and restores it", async () => {
    const onTrim = vi.fn();
    const { container } = render(<Host onTrim={onTrim} />);
    fireEvent.keyDown(window, { key: "s" });
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ cuts: [4] }));
    const deleteButton = screen.getByRole("button", { name: "Delete segment" }) as HTMLButtonElement;
    expect(deleteButton.disabled).toBe(true);
    const segments = container.querySelectorAll(".portable-segment");
    expect([...segments].map((s) => s.textContent)).toEqual(["Clip4.0 s", "Clip6.0 s"]);
    fireEvent.pointerDown(segments[1]!);
    expect(container.querySelector(".portable-segment.selected")).toBe(segments[1]);
    expect(deleteButton.disabled).toBe(false);
    fireEvent.click(deleteButton);
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ removed: [{ start: 4, end: 10 }] }));
    expect(container.querySelectorAll(".portable-segment.deleted")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Restore deleted section" }));
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ removed: [] }));
  });
});

describe("TrimTimeline handles", () => {
  it("a dragged inner handle reports edits while moving and commits one undo step on release", async () => {
    const box = { left: 0, top: 0, width: 1000, height: 64, right: 1000, bottom: 64, x: 0, y: 0, toJSON: () => ({}) };
    const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(box as DOMRect);
    // jsdom has no PointerEvent; a mouse event carries the position the same way.
    vi.stubGlobal("PointerEvent", window.PointerEvent ?? window.MouseEvent);
    const onTrim = vi.fn();
    render(<Host onTrim={onTrim} time={5} />);
    fireEvent.keyDown(window, { key: "c" });
    const handle = screen.getAllByRole("slider", { name: "Trim segment start" })[1]!;
    fireEvent.pointerDown(handle, { clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 600, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 700, pointerId: 1 });
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ removed: [{ start: 5, end: 7 }] }));
    fireEvent.pointerUp(handle, { clientX: 700, pointerId: 1 });
    const calls = onTrim.mock.calls.length;
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    expect(onTrim).toHaveBeenCalledTimes(calls + 1);
    expect(onTrim).toHaveBeenLastCalledWith(expect.objectContaining({ cuts: [5], removed: [] }));
    spy.mockRestore();
    vi.unstubAllGlobals();
  });
});
