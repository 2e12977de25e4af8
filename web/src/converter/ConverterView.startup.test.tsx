// The converter view's start-up: the overlay while the tool check is out,
// and the memory limit read again whenever it may have changed.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { memoryStoreHandlers } from "../tools/channel.testkit";
import { ConverterView } from "./ConverterView";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: TestChannel;
afterEach(() => {
  cleanup();
  channel.remove();
});

function view(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  channel = installTestChannel({ get_user_os: () => "linux_x86_64", take_open_files: () => [], ...memoryStoreHandlers({ "settings.json": {} }), ...handlers });
  render(
    <LanguageProvider environment={environment}>
      <ConverterView />
    </LanguageProvider>,
  );
}
const dispatch = (event: string, payload: unknown) => act(() => window.__VESSA_INTERNALS__!.dispatch(event, payload));

describe("converter view start-up", () => {
  it("shows the tool check while it is out, and not after its answer", async () => {
    let answer: (required: boolean) => void = () => {};
    view({ tool_setup_required: () => new Promise<boolean>((resolve) => (answer = resolve)) });
    const overlay = await screen.findByTestId("tool-check-overlay");
    expect(overlay.textContent).toBe("Checking local tools...Verifying your system's conversion tools...");
    await act(async () => answer(false));
    await waitFor(() => expect(screen.queryByTestId("tool-check-overlay")).toBeNull());
  });

  it("the settings window's request for more formats opens the tool setup as a first run", async () => {
    const published: { context: string }[] = [];
    view({ tool_setup_required: () => false, open_tool_setup: () => null, publish_settings_snapshot: ({ data }) => void published.push(data as { context: string }) });
    await waitFor(() => expect(published.length).toBeGreaterThan(0));
    await act(async () => {});
    dispatch("settings://action", { context: published[published.length - 1]!.context, kind: "install" });
    await waitFor(() => expect(channel.calls.filter((c) => c.command === "open_tool_setup").map((c) => c.args)).toEqual([{ firstRun: true, autoInstall: false }]));
  });

  it("reads the memory limit again on a change in settings.json and on max-in-memory-changed", async () => {
    view({ tool_setup_required: () => false });
    const reads = () => channel.calls.filter((c) => c.command === "plugin:store|get" && c.args.key === "max_in_memory_file_size_mb").length;
    await waitFor(() => expect(reads()).toBe(1));
    // The store's subscription is set up once its file is open.
    await waitFor(() => expect(channel.calls.some((c) => c.command === "plugin:store|load")).toBe(true));
    await act(async () => {});
    dispatch("store://change", { path: "settings.json", key: "max_in_memory_file_size_mb", exists: true, value: { value: 300 } });
    await waitFor(() => expect(reads()).toBe(2));
    dispatch("store://change", { path: "settings.json", key: "max_concurrent_tasks", exists: true, value: { value: 2 } });
    dispatch("max-in-memory-changed", null);
    await waitFor(() => expect(reads()).toBe(3));
  });
});
