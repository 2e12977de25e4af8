// The cancel control's faces through one run, as the pointer and focus move.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { ConvertButton, type ConvertButtonProps } from "./ConvertButton";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
afterEach(cleanup);

function button(props: Partial<ConvertButtonProps> = {}) {
  const all = { converting: false, stopping: false, disabled: false, ...props, onConvert: vi.fn(), onCancel: vi.fn() };
  const view = (p: Partial<ConvertButtonProps>) => (
    <LanguageProvider environment={environment}>
      <ConvertButton {...all} {...p} />
    </LanguageProvider>
  );
  const { rerender } = render(view({}));
  const element = screen.getByTestId("convert") as HTMLButtonElement;
  const seen = () => [element.dataset.face, element.textContent, element.disabled];
  return { all, element, seen, set: (p: Partial<ConvertButtonProps>) => rerender(view(p)) };
}

describe("ConvertButton", () => {
  it("goes busy, shows Cancel only after the pointer left once, and Cancelling… after the click", () => {
    const { all, element, seen, set } = button();
    expect(seen()).toEqual(["convert", "Convert", false]);
    fireEvent.pointerEnter(element);
    fireEvent.click(element);
    expect(all.onConvert).toHaveBeenCalledTimes(1);
    set({ converting: true });
    // Still under the pointer that started the run: busy, not the cancel face.
    expect(seen()).toEqual(["busy", "Click to cancel", false]);
    expect(element.querySelector('[data-testid="busy-spinner"]')).not.toBeNull();
    fireEvent.pointerLeave(element);
    expect(seen()).toEqual(["busy", "Click to cancel", false]);
    fireEvent.pointerEnter(element);
    expect(seen()).toEqual(["cancel", "Cancel", false]);
    expect(element.className).toContain("btn-error");
    fireEvent.click(element);
    expect([all.onCancel.mock.calls.length, all.onConvert.mock.calls.length]).toEqual([1, 1]);
    set({ converting: true, stopping: true });
    expect(seen()).toEqual(["cancelling", "Cancelling…", true]);
    set({ converting: false, stopping: false });
    expect(seen()).toEqual(["convert", "Convert", false]);
  });

  it("a lost focus counts as leaving; the next run starts busy again", () => {
    const { element, seen, set } = button({ converting: true });
    fireEvent.focus(element);
    expect(seen()[0]).toBe("busy");
    fireEvent.blur(element);
    fireEvent.focus(element);
    expect(seen()[0]).toBe("cancel");
    set({ converting: false });
    set({ converting: true });
    expect(seen()[0]).toBe("busy");
  });

  it.each([
    ["idle and refused", { disabled: true }, true],
    ["running: cancelling is never refused", { converting: true, disabled: true }, false],
  ])("%s", (_case, props, disabled) => {
    expect(button(props).element.disabled).toBe(disabled);
  });
});
