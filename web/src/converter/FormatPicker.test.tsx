// The searchable output-format picker, drawn from the real catalogue's groups.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { FormatPicker } from "./FormatPicker";
import { outputFormatGroups, rankedOutputGroups } from "./outputFormats";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
afterEach(cleanup);

function picker(inputs: string[], value = "", onPick = vi.fn()) {
  render(
    <LanguageProvider environment={environment}>
      <FormatPicker groups={rankedOutputGroups(inputs)} unrankedGroups={outputFormatGroups(inputs)} value={value} mixed={new Set(inputs).size > 1} onPick={onPick} />
    </LanguageProvider>,
  );
  fireEvent.click(screen.getByTestId("format"));
  return { onPick, search: screen.getByLabelText("Search formats") as HTMLInputElement, menu: screen.getByTestId("format-menu") };
}
const optionValues = (menu: HTMLElement) => within(menu).queryAllByRole("option").map((o) => o.getAttribute("data-value"));
const groupNames = (menu: HTMLElement) => within(menu).queryAllByRole("group").map((g) => g.getAttribute("aria-label"));

describe("FormatPicker", () => {
  it("lists the Recommended group first; a search leaves it out yet finds its formats in their own group", () => {
    const { search, menu } = picker(["png"]);
    expect(groupNames(menu)[0]).toBe("Recommended");
    fireEvent.change(search, { target: { value: "we" } });
    expect(groupNames(menu)).not.toContain("Recommended");
    expect(optionValues(menu)).toContain("webp");
    expect(optionValues(menu).every((v) => v!.includes("we"))).toBe(true);
  });

  it("Enter picks the first match, arrows move through the matches, Escape closes without a pick", () => {
    const { search, onPick } = picker(["png"]);
    fireEvent.change(search, { target: { value: "WEBP" } });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(onPick).toHaveBeenCalledWith("webp");
    expect(screen.queryByTestId("format-menu")).toBeNull();

    fireEvent.click(screen.getByTestId("format"));
    const again = screen.getByLabelText("Search formats");
    fireEvent.change(again, { target: { value: "jp" } });
    const matches = optionValues(screen.getByTestId("format-menu"));
    expect(matches.length).toBeGreaterThan(1);
    fireEvent.keyDown(again, { key: "ArrowDown" });
    fireEvent.keyDown(again, { key: "Enter" });
    expect(onPick).toHaveBeenLastCalledWith(matches[1]);
    fireEvent.click(screen.getByTestId("format"));
    fireEvent.keyDown(screen.getByLabelText("Search formats"), { key: "Escape" });
    expect(onPick).toHaveBeenCalledTimes(2);
  });

  it("shows the given value and only that: a click reports a pick and changes nothing by itself", () => {
    const { menu, onPick } = picker(["wav"], "mp3");
    const button = screen.getByTestId("format") as HTMLButtonElement;
    expect([button.value, button.textContent]).toEqual(["mp3", "MP3"]);
    fireEvent.click(within(menu).getAllByRole("option").find((o) => o.getAttribute("data-value") === "flac")!);
    expect(onPick).toHaveBeenCalledWith("flac");
    expect([button.value, button.textContent]).toEqual(["mp3", "MP3"]);
  });

  it("a multi-step format says which formats its route goes through", () => {
    const inputs = ["cbr"];
    const multi = outputFormatGroups(inputs).flatMap((g) => g.options).find((o) => o.via && o.via.length > 1);
    expect(multi, "a multi-step target of cbr").toBeTruthy();
    const { search, menu } = picker(inputs);
    fireEvent.change(search, { target: { value: multi!.value } });
    const entry = within(menu).getAllByRole("option").find((o) => o.getAttribute("data-value") === multi!.value)!;
    expect(entry.textContent).toBe(`${multi!.value.toUpperCase()}(via ${multi!.via!.map((f) => f.toUpperCase()).join(" → ")})`);
    expect(entry.closest('[role="group"]')!.getAttribute("aria-label")).toMatch(/ \(Multi-step\)$/);
  });

  it("names the part after the first underscore smaller, with the whole name as its tooltip", () => {
    const { search, menu } = picker(["md"]);
    fireEvent.change(search, { target: { value: "jats_a" } });
    const entry = within(menu).getAllByRole("option").find((o) => o.getAttribute("data-value") === "jats_archiving")!;
    expect(entry.querySelector("small")!.textContent).toBe("ARCHIVING");
    expect(entry.querySelector("[title]")!.getAttribute("title")).toBe("JATS ARCHIVING");
  });

  it.each([
    ["a search that matches nothing", ["png"], "zzz", "No matching formats"],
    ["a mixed selection that can reach nothing", ["cbz", "wav"], "", "No output format is compatible with all selected files."],
  ])("%s says so", (_case, inputs, query, text) => {
    const { search, menu } = picker(inputs);
    if (query) fireEvent.change(search, { target: { value: query } });
    expect(optionValues(menu)).toEqual([]);
    expect(screen.getByTestId("format-empty").textContent).toBe(text);
  });
});
