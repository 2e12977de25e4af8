import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "./channel.testkit";
import { installed, overviewOf } from "./fixtures.testkit";
import { TOOL_EVENTS, type ToolsOverview } from "./records";
import { ToolInstallPrompt } from "./ToolInstallPrompt";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});

function show(tools: string[], first: ToolsOverview) {
  let overview = first;
  channel = installFakeChannel({ ...memoryStoreHandlers(), tools_overview: () => overview, install_tools: () => null });
  const onResolved = vi.fn();
  render(
    <LanguageProvider environment={environment}>
      <ToolInstallPrompt tools={tools} conversionLabel="WAV → MP3" onResolved={onResolved} />
    </LanguageProvider>,
  );
  return { onResolved, setOverview: (next: ToolsOverview) => (overview = next) };
}
const button = (name: string) => screen.queryByRole("button", { name });

describe("ToolInstallPrompt", () => {
  it("offers the download with its size and resolves installed by itself when the tool appears", async () => {
    const { onResolved, setOverview } = show(["ffmpeg"], overviewOf({ ffmpeg: { downloadSize: 250 * 1048576 } }));
    await screen.findByText("WAV → MP3 needs FFmpeg");
    await screen.findByText("Add it now and this conversion will continue automatically. It downloads once (250 MB) and needs no admin password.");
    await waitFor(() => expect(button("Add FFmpeg")).not.toBeNull());
    expect(button("Open setup")).toBeNull();
    // Installed elsewhere (the setup window, say): no click here.
    setOverview(overviewOf(installed("ffmpeg")));
    act(() => channel.emit(TOOL_EVENTS.changed));
    await waitFor(() => expect(onResolved).toHaveBeenCalledWith("installed"));
    act(() => channel.emit(TOOL_EVENTS.changed));
    await act(async () => {});
    expect(onResolved).toHaveBeenCalledTimes(1);
  });

  it("a tool the catalogue cannot offer is manual: setup and check again, no Add, an unknown size", async () => {
    const { onResolved, setOverview } = show(["libreoffice"], overviewOf({ libreoffice: { installable: false, downloadSize: null } }, { bundle: null, bundleError: "Couldn't load tool downloads ()" }));
    await screen.findByText("Some tools aren't available as downloads for this computer. Open setup for manual installation options.");
    expect(button("Add LibreOffice")).toBeNull();
    fireEvent.click(button("Check again")!);
    await screen.findByText("Some tools are still missing. Open setup for installation options.");
    expect(channel.callsOf("tools_overview").at(-1)).toEqual({ refresh: true });
    fireEvent.click(button("Open setup")!);
    await screen.findByText("Command open_tool_setup not found");
    setOverview(overviewOf(installed("libreoffice")));
    fireEvent.click(button("Check again")!);
    await waitFor(() => expect(onResolved).toHaveBeenCalledWith("installed"));
  });

  it("the size sentence shows … when nothing is known", async () => {
    show(["ffmpeg"], overviewOf({ ffmpeg: { downloadSize: 0 } }));
    await screen.findByText("Add it now and this conversion will continue automatically. It downloads once (…) and needs no admin password.");
  });

  it("a failed install lists the failures of its tools and offers Add again", async () => {
    const { onResolved } = show(["ffmpeg", "tex"], overviewOf());
    await waitFor(() => expect(button("Add FFmpeg + TeX (TinyTeX)")).not.toBeNull());
    await waitFor(() => expect(button("Add FFmpeg + TeX (TinyTeX)")!.hasAttribute("disabled")).toBe(false));
    fireEvent.click(button("Add FFmpeg + TeX (TinyTeX)")!);
    await waitFor(() => expect(channel.callsOf("install_tools")).toEqual([{ tools: ["ffmpeg", "tex"] }]));
    // While its own install runs, one Cancel cancels the install.
    expect(button("Try anyway")).toBeNull();
    channel.handlers.cancel_tool_install = () => null;
    fireEvent.click(button("Cancel")!);
    await waitFor(() => expect(channel.callsOf("cancel_tool_install")).toHaveLength(1));
    expect(onResolved).not.toHaveBeenCalled();
    act(() =>
      channel.emit(TOOL_EVENTS.installFinished, {
        running: false,
        queue: ["ffmpeg", "tex"],
        overallPercent: 40,
        current: null,
        completed: [],
        failed: [
          { tool: "ffmpeg", error: "Couldn't download FFmpeg" },
          { tool: "pandoc", error: "not asked for here" },
          { tool: "tex", error: "cancelled" },
        ],
      }),
    );
    const message = await screen.findByTestId("tool-prompt-message");
    expect(message.textContent).toBe("FFmpeg: Couldn't download FFmpeg\nTeX (TinyTeX): cancelled");
    expect(button("Add FFmpeg + TeX (TinyTeX)")!.hasAttribute("disabled")).toBe(false);
    fireEvent.click(button("Try anyway")!);
    fireEvent.click(button("Cancel")!);
    expect(onResolved.mock.calls).toEqual([["skipped"], ["cancelled"]]);
  });

  it("a refused install shows the refusal and keeps the buttons", async () => {
    show(["ffmpeg"], overviewOf());
    channel.handlers.install_tools = () => {
      throw "Tools are already being installed";
    };
    await waitFor(() => expect(button("Add FFmpeg")!.hasAttribute("disabled")).toBe(false));
    fireEvent.click(button("Add FFmpeg")!);
    await screen.findByText("Tools are already being installed");
    expect(button("Try anyway")).not.toBeNull();
  });
});
