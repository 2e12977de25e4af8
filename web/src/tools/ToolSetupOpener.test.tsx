import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, type FakeChannel } from "./channel.testkit";
import { TOOL_EVENTS } from "./records";
import { ToolSetupOpener } from "./ToolSetupOpener";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});
const ui = (firstRun: boolean, onClose: () => void) => (
  <LanguageProvider environment={environment}>
    <ToolSetupOpener firstRun={firstRun} autoInstall={false} onClose={onClose} />
  </LanguageProvider>
);

describe("ToolSetupOpener", () => {
  it("listens before opening; other flags drop the old subscription; a late close of an ended attempt is ignored", async () => {
    channel = installFakeChannel({ open_tool_setup: () => null });
    const onClose = vi.fn();
    const { rerender, unmount } = render(ui(true, onClose));
    await waitFor(() => expect(channel.callsOf("open_tool_setup")).toEqual([{ firstRun: true, autoInstall: false }]));
    expect(channel.listeners(TOOL_EVENTS.setupClosed)).toBe(1);
    rerender(ui(false, onClose));
    await waitFor(() => expect(channel.callsOf("open_tool_setup")).toHaveLength(2));
    expect(channel.listeners(TOOL_EVENTS.setupClosed)).toBe(1);
    act(() => channel.emit(TOOL_EVENTS.setupClosed));
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    act(() => channel.emit(TOOL_EVENTS.setupClosed));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(channel.listeners(TOOL_EVENTS.setupClosed)).toBe(0);
  });

  it("an attempt superseded while its subscription is still being set up opens nothing and keeps no listener", async () => {
    channel = installFakeChannel({ open_tool_setup: () => null });
    const onClose = vi.fn();
    const { rerender } = render(ui(true, onClose));
    rerender(ui(false, onClose));
    await waitFor(() => expect(channel.callsOf("open_tool_setup")).toHaveLength(1));
    await act(async () => {});
    expect(channel.callsOf("open_tool_setup")).toEqual([{ firstRun: false, autoInstall: false }]);
    expect(channel.listeners(TOOL_EVENTS.setupClosed)).toBe(1);
    act(() => channel.emit(TOOL_EVENTS.setupClosed));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a failure shows the alert, and Try again opens once more", async () => {
    channel = installFakeChannel({});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(ui(true, () => {}));
    await screen.findByText("Couldn't open setup.");
    expect(error).toHaveBeenCalledWith("Could not open tool setup:", "Command open_tool_setup not found");
    channel.handlers.open_tool_setup = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByText("Couldn't open setup.")).toBeNull());
    expect(channel.callsOf("open_tool_setup")).toHaveLength(2);
    error.mockRestore();
  });
});
