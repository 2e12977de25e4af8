import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TOOL_IDS } from "../catalogue/toolRequirements";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import { installed, overviewOf } from "../tools/fixtures.testkit";
import { TOOL_EVENTS, type ToolsOverview } from "../tools/records";
import SetupApp, { setupOptionsFrom, type SetupOptions } from "../windows/SetupApp";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { ToolSetup } from "./ToolSetup";

let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});

const everything = installed(...TOOL_IDS);

function open(first: ToolsOverview, options: Partial<SetupOptions> = {}, files: Record<string, Record<string, unknown>> = {}) {
  let overview = first;
  channel = installFakeChannel({
    ...memoryStoreHandlers(files),
    "plugin:os|locale": () => "en-US",
    "plugin:os|platform": () => "linux",
    tools_overview: () => overview,
    install_tools: () => null,
    preview_setup_window: () => null,
    finish_tool_setup: () => null,
    installed_tools: () => ["ffmpeg"],
    get_user_os: () => "linux_x86_64",
    ensure_shell_menu: () => ({ platform: "linux", supported: true, enabled: true, reason: null }),
    shell_menu_status: () => ({ platform: "linux", supported: true, enabled: true, reason: null }),
  });
  render(<SetupApp options={{ firstRun: false, autoInstall: false, complete: false, ...options }} />);
  return {
    setOverview: (next: ToolsOverview) => (overview = next),
    changed: async (next: ToolsOverview) => {
      overview = next;
      act(() => channel.emit(TOOL_EVENTS.changed));
      await act(async () => {});
    },
  };
}
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const enabled = (name: string | RegExp) => waitFor(() => expect(button(name).hasAttribute("disabled")).toBe(false));
const step = () => document.querySelector("[data-step]")?.getAttribute("data-step");

describe("setup options", () => {
  it("are true only for the exact value true", () => {
    expect(setupOptionsFrom("?firstRun=true&autoInstall=TRUE&complete=1")).toEqual({ firstRun: true, autoInstall: false, complete: false });
  });
});

describe("first run", () => {
  it("installs what is missing, shows each ready tool and ends on the window size", async () => {
    const { changed } = open(overviewOf(), { firstRun: true });
    await screen.findByText("We’ll install any conversion tools you’re missing.");
    await enabled("Set up →");
    fireEvent.click(button("Set up →"));
    await waitFor(() => expect(channel.callsOf("install_tools")).toEqual([{ tools: ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"] }]));
    expect(step()).toBe("progress");
    await screen.findByRole("heading", { name: "Getting things ready" });
    act(() =>
      channel.emit(TOOL_EVENTS.installProgress, { tool: "ffmpeg", index: 0, total: 5, phase: "done", received: 0, size: 0, message: "", overallPercent: 30 }),
    );
    await screen.findByText("✓ Videos and audio? You’re covered.");
    expect((screen.getByRole("progressbar", { name: "Getting things ready" }) as HTMLProgressElement).value).toBe(30);
    const done = { running: false, queue: [...TOOL_IDS], overallPercent: 100, current: null, completed: [...TOOL_IDS], failed: [] };
    act(() => channel.emit(TOOL_EVENTS.installFinished, done));
    await changed(overviewOf(everything, { install: done }));
    await screen.findByText("You’re ready");
    // Nothing remembered: the recommended size is chosen and previewed.
    await waitFor(() => expect(channel.callsOf("preview_setup_window")).toEqual([{ preset: "small-square" }]));
    await enabled("Done");
    fireEvent.click(button("Done"));
    await waitFor(() => expect(channel.callsOf("finish_tool_setup")).toEqual([{ closeApp: false, completed: true }]));
  });

  it("with every category supported says no download is needed and Continue goes to the window size", async () => {
    open(overviewOf(everything), { firstRun: true });
    await screen.findByText("No download needed");
    await enabled("Continue →");
    fireEvent.click(button("Continue →"));
    await screen.findByText("You’re ready");
    expect(channel.callsOf("install_tools")).toEqual([]);
  });

  it("without a catalogue the missing tools are blocked: Choose tools, and the choices keep the main button disabled", async () => {
    const noCatalogue = overviewOf(
      Object.fromEntries(TOOL_IDS.map((id) => [id, { installable: false, downloadSize: null }])),
      { bundle: null, bundleError: "Couldn't load tool downloads ()" },
    );
    open(noCatalogue, { firstRun: true });
    await screen.findByText("Some tools need to be installed manually.");
    await enabled("Choose tools →");
    fireEvent.click(button("Choose tools →"));
    await screen.findByText("Couldn't download tools. Try again or locate installed tools.");
    expect(screen.getByTestId("primary").hasAttribute("disabled")).toBe(true);
    // Escape on the first run's choices goes back to the welcome step.
    fireEvent.keyDown(document.querySelector("[data-sheet]")!, { key: "Escape" });
    expect(step()).toBe("welcome");
  });
});

describe("outside a first run", () => {
  it("an install started by another window moves the wizard to progress, and a successful end closes it", async () => {
    const { changed } = open(overviewOf());
    await enabled("Install recommended →");
    await changed(overviewOf({}, { install: { running: true, queue: ["ffmpeg"], overallPercent: 1, current: null, completed: [], failed: [] } }));
    expect(step()).toBe("progress");
    expect(screen.queryByRole("button", { name: "Back to choices" })).toBeNull();
    const done = { running: false, queue: ["ffmpeg"], overallPercent: 100, current: null, completed: ["ffmpeg"], failed: [] };
    act(() => channel.emit(TOOL_EVENTS.installFinished, done));
    await changed(overviewOf(everything, { install: done }));
    // Closed by the wizard itself: not recorded as completed.
    await waitFor(() => expect(channel.callsOf("finish_tool_setup")).toEqual([{ closeApp: false, completed: false }]));
  });

  it("a cancelled install shows its own heading, hides the details and offers the way back", async () => {
    const { changed } = open(overviewOf());
    await enabled("Install recommended →");
    fireEvent.click(button("Install recommended →"));
    await waitFor(() => expect(step()).toBe("progress"));
    const cancelled = { running: false, queue: ["ffmpeg"], overallPercent: 5, current: null, completed: [], failed: [{ tool: "ffmpeg", error: "cancelled" }] };
    act(() => channel.emit(TOOL_EVENTS.installFinished, cancelled));
    await changed(overviewOf({}, { install: cancelled }));
    await screen.findByRole("heading", { name: "Installation cancelled" });
    expect(screen.queryByText("Installation details")).toBeNull();
    fireEvent.click(button("Back to choices"));
    expect(step()).toBe("choices");
    expect(button("Try again →")).toBeTruthy();
  });

  it("autoInstall when photos and documents need nothing installs nothing and stays on the choices", async () => {
    open(overviewOf(installed("ffmpeg", "magick", "pandoc")), { autoInstall: true });
    await enabled("Done →");
    expect(step()).toBe("choices");
    expect(channel.callsOf("install_tools")).toEqual([]);
    expect((screen.getByTestId("category-audio") as HTMLInputElement).checked).toBe(true);
    expect((screen.getByTestId("category-office") as HTMLInputElement).checked).toBe(false);
  });

  it("the manual step shows the chosen distribution's command for the missing tools", async () => {
    open(overviewOf({ ...everything, magick: { installed: false }, tex: { installed: false } }));
    await enabled("Install recommended →");
    fireEvent.click(button("Install manually…"));
    await screen.findByRole("heading", { name: "Install tools on Linux" });
    expect(screen.getByTestId("install-command").textContent).toBe(
      "sudo apt update && sudo apt install imagemagick texlive-latex-extra texlive-fonts-recommended",
    );
    expect(screen.getByText(/Some Ubuntu\/Debian releases install version 6 instead\./)).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Linux distribution" }), { target: { value: "pacman" } });
    expect(screen.getByTestId("install-command").textContent).toMatch(/^sudo pacman -Syu --needed imagemagick libheif/);
    await screen.findByText("Arch also updates system packages to keep dependencies compatible.");
  });
});

describe("locating a tool", () => {
  it("the native chooser picks and records the program; one detection does not report fails visibly", async () => {
    const files: Record<string, Record<string, unknown>> = {};
    open(overviewOf(), {}, files);
    channel.handlers.choose_tool_location = () => ({ path: "/opt/tools/ffmpeg", version: "ffmpeg version 5", source: "custom" });
    await enabled("Install recommended →");
    fireEvent.click(button("Locate installed tools…"));
    fireEvent.click(button("Locate FFmpeg…"));
    await screen.findByText("Couldn't use this tool. Choose a working executable and try again.");
    expect(channel.callsOf("choose_tool_location")).toEqual([{ tool: "ffmpeg", title: "Locate FFmpeg…" }]);
    // The page neither checks a path itself nor writes the location.
    expect(channel.callsOf("plugin:dialog|open")).toEqual([]);
    expect(channel.callsOf("validate_tool_path")).toEqual([]);
    expect(files["settings.json"]?.ffmpeg_install_location).toBeUndefined();
    expect(channel.callsOf("tools_overview").at(-1)).toEqual({ refresh: true });
  });

  it("a refused program fails visibly and a cancelled chooser refreshes nothing", async () => {
    open(overviewOf(), {});
    let answer: () => unknown = () => {
      throw "The selected program is not the requested tool";
    };
    channel.handlers.choose_tool_location = () => answer();
    await enabled("Install recommended →");
    fireEvent.click(button("Locate installed tools…"));
    const overviews = channel.callsOf("tools_overview").length;
    fireEvent.click(button("Locate FFmpeg…"));
    await screen.findByText("Couldn't use this tool. Choose a working executable and try again.");
    answer = () => null;
    fireEvent.click(button("Locate FFmpeg…"));
    await waitFor(() => expect(channel.callsOf("choose_tool_location")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Couldn't use this tool. Choose a working executable and try again.")).toBeNull());
    expect(channel.callsOf("tools_overview")).toHaveLength(overviews);
  });
});

describe("window size", () => {
  it("a remembered size outside the three options selects nothing, previews nothing and Done finishes at once", async () => {
    open(overviewOf(everything), { complete: true }, { "window-state.json": { preset: "square-tall" } });
    await screen.findByText("You’re ready");
    await act(async () => {});
    expect(screen.getAllByRole("radio").filter((r) => (r as HTMLInputElement).checked)).toEqual([]);
    expect(button("Done").hasAttribute("disabled")).toBe(false);
    expect(channel.callsOf("preview_setup_window")).toEqual([]);
    fireEvent.click(button("Done"));
    await waitFor(() => expect(channel.callsOf("finish_tool_setup")).toEqual([{ closeApp: false, completed: true }]));
  });

  it("a failed preview disables Done until Try again works; Escape closes without recording", async () => {
    open(overviewOf(everything), { complete: true }, { "window-state.json": { preset: "original" } });
    channel.handlers.preview_setup_window = () => {
      throw "no screen";
    };
    await screen.findByText("Couldn’t preview that window size.");
    expect((screen.getByRole("radio", { name: /Wide/ }) as HTMLInputElement).checked).toBe(true);
    expect(button("Done").hasAttribute("disabled")).toBe(true);
    channel.handlers.preview_setup_window = () => null;
    fireEvent.click(button("Try again"));
    await screen.findByText("You can resize it any time. We’ll remember your choice.");
    expect(channel.callsOf("preview_setup_window")).toEqual([{ preset: "original" }, { preset: "original" }]);
    fireEvent.keyDown(document.querySelector("[data-sheet]")!, { key: "Escape" });
    await waitFor(() => expect(channel.callsOf("finish_tool_setup")).toEqual([{ closeApp: false, completed: false }]));
  });

  it("a failed finish says so and Try again repeats the same call", async () => {
    open(overviewOf(everything), { complete: true }, { "window-state.json": { preset: "square-tall" } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    channel.handlers.finish_tool_setup = () => {
      throw "busy";
    };
    await enabled("Done");
    fireEvent.click(button("Done"));
    await screen.findByText("Setup couldn’t finish");
    channel.handlers.finish_tool_setup = () => null;
    fireEvent.click(button("Try again"));
    await waitFor(() => expect(screen.queryByText("Setup couldn’t finish")).toBeNull());
    expect(channel.callsOf("finish_tool_setup")).toEqual([
      { closeApp: false, completed: true },
      { closeApp: false, completed: true },
    ]);
    error.mockRestore();
  });
});

describe("inside another window", () => {
  it("is a modal dialog with a close button on every step but progress", async () => {
    channel = installFakeChannel({ ...memoryStoreHandlers(), tools_overview: () => overviewOf(), install_tools: () => null });
    const onClose = vi.fn();
    const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
    render(
      <LanguageProvider environment={environment}>
        <ToolSetup onClose={onClose} />
      </LanguageProvider>,
    );
    const sheet = await screen.findByRole("dialog", { name: "Tool setup" });
    expect(sheet.getAttribute("aria-modal")).toBe("true");
    await enabled("Install recommended →");
    fireEvent.click(button("Install recommended →"));
    await waitFor(() => expect(step()).toBe("progress"));
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    act(() => channel.emit(TOOL_EVENTS.installFinished, { running: false, queue: [], overallPercent: 0, current: null, completed: [], failed: [{ tool: "ffmpeg", error: "cancelled" }] }));
    await screen.findByRole("heading", { name: "Installation cancelled" });
    fireEvent.click(button("Back to choices"));
    fireEvent.click(button("Close"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("the right-click menu at the end of set-up", () => {
  const status = (extra: Record<string, unknown>) => ({ platform: "linux", supported: true, enabled: true, reason: null, ...extra });

  it("connects the menus on arrival, without the on/off switch, and says where Files shows them", async () => {
    open(overviewOf(everything), { complete: true });
    await screen.findByText("Or just right click any file");
    await screen.findByText(/In Files \(Nautilus\), open Scripts → Morvane/);
    await waitFor(() => expect(channel.callsOf("ensure_shell_menu")).toHaveLength(1));
    expect(channel.callsOf("ensure_shell_menu")[0]).toMatchObject({ interactive: false });
    expect(screen.queryByRole("checkbox", { name: /right-click menu/i })).toBeNull();
    expect(screen.queryByText("Right-click converting isn't available on this computer yet.")).toBeNull();
  });

  it.each([
    ["an unsupported desktop", "unsupported_desktop", true],
    ["a development build", "development_build", false],
  ])("on %s the unavailable notice shows: %s", async (_name, reason, shown) => {
    open(overviewOf(everything), { complete: true });
    channel.handlers.ensure_shell_menu = () => status({ supported: false, enabled: false, reason });
    await screen.findByText("Or just right click any file");
    await waitFor(() => expect(channel.callsOf("ensure_shell_menu")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByText("Right-click converting isn't available on this computer yet.") !== null).toBe(shown);
  });

  it("a failed connect says so, and Try again connects interactively", async () => {
    open(overviewOf(everything), { complete: true, firstRun: true });
    channel.handlers.ensure_shell_menu = () => {
      throw "no home folder";
    };
    await screen.findByText("Couldn’t set up the right-click menu.");
    channel.handlers.ensure_shell_menu = () => status({});
    const section = screen.getByTestId("setup-right-click");
    fireEvent.click(within(section).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByText("Couldn’t set up the right-click menu.")).toBeNull());
    expect(channel.callsOf("ensure_shell_menu").map((c) => (c as { interactive: boolean }).interactive)).toEqual([false, true]);
  });
});

