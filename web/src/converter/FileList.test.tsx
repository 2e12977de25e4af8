// The input area's list: the empty zone, one file large, several as rows.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { FileList, type FileListProps } from "./FileList";
import { PathBackedFile } from "./intake";
import type { InputFile } from "./files";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" }) as unknown as InputFile;
const onDisk = (name: string) => new PathBackedFile(`/files/${name}`, name, 10, 0, async () => new Uint8Array());

function list(files: InputFile[], props: Partial<Omit<FileListProps, "onPick" | "onPageDrop" | "onRemoveFile" | "onRemoveAll">> = {}) {
  const all = { ...props, onPick: vi.fn(), onPageDrop: vi.fn(), onRemoveFile: vi.fn(), onRemoveAll: vi.fn() };
  const view = (shown: InputFile[], disabled = false) => (
    <LanguageProvider environment={environment}>
      <FileList files={shown} disabled={disabled} {...all} />
    </LanguageProvider>
  );
  const { rerender } = render(view(files));
  return { ...all, rerender: (shown: InputFile[], disabled?: boolean) => rerender(view(shown, disabled)) };
}

describe("FileList", () => {
  it("the empty zone opens the dialog on click, Enter and Space, says when a drag is over it, and hands on a page drop", () => {
    const { onPick, onPageDrop, rerender } = list([]);
    const zone = screen.getByTestId("dropzone");
    expect(zone.textContent).toBe("Drag 'n' drop files here, or\nclick to select files");
    expect(screen.getByLabelText("Choose files")).toHaveProperty("type", "file");
    fireEvent.click(zone);
    fireEvent.keyDown(zone, { key: "Enter" });
    fireEvent.keyDown(zone, { key: " " });
    fireEvent.keyDown(zone, { key: "a" });
    expect(onPick).toHaveBeenCalledTimes(3);
    fireEvent.dragEnter(zone, { dataTransfer: { types: ["Files"], files: [] } });
    expect(zone.textContent).toBe("Drop the files here ...");
    const dropped = png("dropped.png");
    fireEvent.drop(zone, { dataTransfer: { types: ["Files"], files: [dropped] } });
    expect(onPageDrop).toHaveBeenCalledWith([dropped]);
    expect(zone.textContent).toBe("Drag 'n' drop files here, or\nclick to select files");
    // While a conversion runs neither a click nor a drop does anything.
    rerender([], true);
    fireEvent.click(screen.getByTestId("dropzone"));
    fireEvent.drop(screen.getByTestId("dropzone"), { dataTransfer: { types: ["Files"], files: [dropped] } });
    expect([onPick.mock.calls.length, onPageDrop.mock.calls.length]).toEqual([3, 1]);
  });

  it("one file large with its whole name and picture; several as rows with short names, icons and remove buttons", () => {
    const made: string[] = [];
    const revoked: string[] = [];
    vi.stubGlobal("URL", Object.assign(URL, {
      createObjectURL: () => {
        made.push(`blob:${made.length}`);
        return made[made.length - 1]!;
      },
      revokeObjectURL: (url: string) => void revoked.push(url),
    }));
    const { onRemoveFile, onRemoveAll, rerender } = list([png("holiday photo from the mountains.png")]);
    expect(screen.getByTestId("file-name").textContent).toBe("holiday photo from the mountains.png");
    expect(screen.getByTestId("file-picture").getAttribute("src")).toBe("blob:0");
    expect(screen.queryByText("Remove all")).toBeNull();

    rerender([png("holiday photo from the mountains.png"), onDisk("a long recording of the talk.wav"), onDisk("notes.txt")]);
    // The first list's address went with it; a path-backed file has no picture.
    expect(revoked).toContain("blob:0");
    expect(made).toHaveLength(2);
    expect(screen.getAllByTestId("file-name").map((e) => [e.textContent, e.getAttribute("title")])).toEqual([
      ["holiday photo....png", "holiday photo from the mountains.png"],
      ["a long record....wav", "a long recording of the talk.wav"],
      ["notes.txt", "notes.txt"],
    ]);
    expect(screen.getAllByTestId("file-row").map((row) => !!row.querySelector("img"))).toEqual([true, false, false]);
    fireEvent.click(screen.getByLabelText("Remove notes.txt"));
    expect(onRemoveFile).toHaveBeenCalledWith(2);
    fireEvent.click(screen.getByText("Remove all"));
    expect(onRemoveAll).toHaveBeenCalledTimes(1);
    rerender([png("x.png"), png("y.png")], true);
    expect(screen.getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});
