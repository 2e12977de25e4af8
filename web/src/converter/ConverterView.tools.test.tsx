// The converter's way into the tool manager: the install prompt before a
// conversion whose tools are missing, the run that follows "Try anyway" or
// "installed", and first-run setup when the native side asks for it.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { overviewOf, installed } from "../tools/fixtures.testkit";
import { TOOL_EVENTS } from "../tools/records";
import { ConverterView } from "./ConverterView";
import { setHost } from "./host";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: TestChannel;
afterEach(async () => {
  cleanup();
  try {
    await waitFor(() => expect(channel.liveChildren()).toBe(0));
  } finally {
    channel.remove();
  }
});

async function converterWith(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  channel = installTestChannel({ get_user_os: () => "linux_x86_64", tool_setup_required: () => false, ...handlers });
  const wav = join(channel.tempDir, "tone.wav");
  // Automatic saving asks where to save first: the user answers each time.
  setHost(nodeHost({ dialogs: Array.from({ length: 4 }, () => join(channel.tempDir, "tone.mp3")) }));
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", wav]);
  let delivered = false;
  channel.handlers.take_open_files = () => (delivered ? [] : ((delivered = true), [wav]));
  render(
    <LanguageProvider environment={environment}>
      <ConverterView />
    </LanguageProvider>,
  );
  await screen.findByText("tone.wav");
  fireEvent.click(screen.getByTestId("format"));
  fireEvent.click(screen.getByRole("option", { name: /^MP3/ }));
  expect((screen.getByTestId("format") as HTMLButtonElement).value).toBe("mp3");
}
// Conversions begun; an FFmpeg run started beside its header read has a job of its own ("early-…"), not counted.
const began = () =>
  channel.calls.filter((c) => c.command === "begin_conversion" && !String(c.args.conversionId).startsWith("early-")).length;

describe("converter and tools", () => {
  it("asks before a run whose tool is missing, and Try anyway runs it without asking again", async () => {
    await converterWith({ installed_tools: () => [], tools_overview: () => overviewOf({}, { bundle: null, bundleError: "x" }) });
    fireEvent.click(screen.getByTestId("convert"));
    await screen.findByText("WAV → MP3 needs FFmpeg");
    expect(began()).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Try anyway" }));
    await waitFor(() => expect(began()).toBe(1));
    expect(screen.queryByTestId("tool-install-prompt")).toBeNull();
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
  }, 30000);

  it("Cancel leaves the conversion unstarted; a tool that appears meanwhile starts it with a fresh check", async () => {
    let have: string[] = [];
    let overview = overviewOf();
    await converterWith({ installed_tools: () => have, tools_overview: () => overview });
    fireEvent.click(screen.getByTestId("convert"));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(began()).toBe(0);
    fireEvent.click(screen.getByTestId("convert"));
    await screen.findByText("WAV → MP3 needs FFmpeg");
    have = ["ffmpeg"];
    overview = overviewOf(installed("ffmpeg"));
    act(() => window.__VESSA_INTERNALS__!.dispatch(TOOL_EVENTS.changed, null));
    await waitFor(() => expect(began()).toBe(1));
    expect(channel.calls.filter((c) => c.command === "installed_tools")).toHaveLength(3);
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
  }, 30000);

  it("a run with results shows the check mark, which then goes by itself", async () => {
    await converterWith({ installed_tools: () => ["ffmpeg"] });
    fireEvent.click(screen.getByTestId("convert"));
    await screen.findByTestId("just-finished", {}, { timeout: 20000 });
    expect(screen.getByTestId("convert").textContent).toBe("Convert");
    await waitFor(() => expect(screen.queryByTestId("just-finished")).toBeNull(), { timeout: 5000 });
  }, 30000);

  it("arguments changed in the settings window during a run hide that run's results; an unchanged run shows them", async () => {
    const published: { context: string }[] = [];
    await converterWith({ installed_tools: () => ["ffmpeg"], publish_settings_snapshot: ({ data }) => void published.push(data as { context: string }) });
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(screen.getByTestId("convert").dataset.face).not.toBe("convert"));
    act(() => window.__VESSA_INTERNALS__!.dispatch("settings://action", { context: published[published.length - 1]!.context, kind: "arguments", value: "-b:a 96k" }));
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
    await screen.findByTestId("just-finished");
    expect(screen.queryByTestId("results")).toBeNull();
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(began()).toBe(2));
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
    await screen.findByTestId("results");
  }, 40000);

  it("a run whose tools are there starts at once; a failed tool check does not stop it", async () => {
    await converterWith({ installed_tools: () => ["ffmpeg"] });
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(began()).toBe(1));
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
    channel.handlers.installed_tools = () => {
      throw "Detection failed";
    };
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(began()).toBe(2));
    await waitFor(() => expect(screen.getByTestId("convert").textContent).toBe("Convert"), { timeout: 20000 });
  }, 30000);

  it.each([
    ["required", () => true, [{ firstRun: true, autoInstall: false }]],
    ["failed for another reason", () => { throw "settings.json is unreadable"; }, [{ firstRun: true, autoInstall: false }]],
    ["not required", () => false, []],
  ])("first-run setup when the check answers %s", async (_name, required, opened) => {
    await converterWith({ tool_setup_required: required, open_tool_setup: () => null, installed_tools: () => ["ffmpeg"] });
    await act(async () => {});
    expect(channel.calls.filter((c) => c.command === "open_tool_setup").map((c) => c.args)).toEqual(opened);
  });

  it("a build without the setup command keeps converting and opens nothing", async () => {
    channel = installTestChannel({ get_user_os: () => "linux_x86_64", take_open_files: () => [] });
    render(
      <LanguageProvider environment={environment}>
        <ConverterView />
      </LanguageProvider>,
    );
    await waitFor(() => expect(channel.calls.some((c) => c.command === "tool_setup_required")).toBe(true));
    await act(async () => {});
    expect(channel.calls.filter((c) => c.command === "open_tool_setup")).toEqual([]);
    expect(screen.queryByText("Couldn't open setup.")).toBeNull();
  });
});
