import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import { RightClickContent } from "../windows/RightClickApp";
import { RightClickMenuSettings } from "./RightClickMenuSettings";
import { useRightClick } from "./useRightClick";
import { useShellMenuNudge } from "./useShellMenuNudge";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  channel?.remove();
});
const status = (enabled: boolean) => ({ platform: "linux", supported: true, enabled, reason: null });
const base = (settings: Record<string, unknown> = {}) => ({
  ...memoryStoreHandlers({ "settings.json": settings }),
  installed_tools: () => ["ffmpeg"],
  get_user_os: () => "linux_x86_64",
  "plugin:window|close": () => null,
});
const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

describe("RightClickApp", () => {
  it("checks first, polls every 3 s, and reconnects", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let connected = true;
    channel = installFakeChannel({ ...base(), shell_menu_status: () => status(connected), ensure_shell_menu: () => ((connected = true), status(true)) });
    channel.hold.add("shell_menu_status");
    render(
      <LanguageProvider environment={environment}>
        <RightClickContent />
      </LanguageProvider>,
    );
    await waitFor(() => expect(heading()).toBe("Checking the right-click menu…"));
    expect(screen.getByRole("button", { name: "Reconnect" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Not now" })).toBeTruthy();
    channel.hold.clear();
    await act(async () => channel.held.shift()!.resolve(status(true)));
    await waitFor(() => expect(heading()).toBe("Right-click menu connected"));
    expect(screen.queryByRole("button", { name: "Not now" })).toBeNull();

    connected = false; // the generated files were removed
    await act(async () => void vi.advanceTimersByTime(2999));
    expect(heading()).toBe("Right-click menu connected");
    await act(async () => void vi.advanceTimersByTime(1));
    await waitFor(() => expect(heading()).toBe("Reconnect the right-click menu"));

    fireEvent.click(screen.getByRole("button", { name: "Reconnect" }));
    await waitFor(() => expect(heading()).toBe("Right-click menu connected"));
    expect(channel.callsOf("ensure_shell_menu")[0]).toMatchObject({ interactive: true });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(channel.callsOf("plugin:window|close")).toHaveLength(1));
  });

  it("says the menu is off when every action is switched off, and shows a failed connect under the last title", async () => {
    channel = installFakeChannel({
      ...base({ right_click_visibility: { convert: false, compress: false } }),
      shell_menu_status: () => status(false),
      ensure_shell_menu: () => {
        throw "Couldn't write the right-click menus";
      },
    });
    render(
      <LanguageProvider environment={environment}>
        <RightClickContent />
      </LanguageProvider>,
    );
    await waitFor(() => expect(heading()).toBe("The right-click menu is off"));
    channel.handlers["plugin:store|get"] = () => null;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(heading()).toBe("Reconnect the right-click menu"));
    fireEvent.click(screen.getByRole("button", { name: "Reconnect" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn't write the right-click menus"));
    expect(heading()).toBe("Reconnect the right-click menu");
    expect(screen.getByRole("button", { name: "Reconnect" })).toHaveProperty("disabled", false);
  });
});

describe("useShellMenuNudge", () => {
  function Nudged() {
    useShellMenuNudge();
    return null;
  }

  it("checks only after the menus it installs at start are in, so a focus meanwhile opens no window", async () => {
    let installed = false;
    channel = installFakeChannel({
      ...base(),
      shell_menu_status: () => status(installed),
      ensure_shell_menu: () => ((installed = true), status(true)),
      open_shell_menu_repair: () => null,
    });
    channel.hold.add("ensure_shell_menu");
    render(
      <LanguageProvider environment={environment}>
        <Nudged />
      </LanguageProvider>,
    );
    await waitFor(() => expect(channel.held.map((h) => h.command)).toContain("ensure_shell_menu"));
    act(() => void window.dispatchEvent(new Event("focus")));
    await new Promise((r) => setTimeout(r, 50));
    expect(channel.callsOf("shell_menu_status")).toHaveLength(0);
    channel.hold.clear();
    installed = true;
    for (const held of channel.held.splice(0)) await act(async () => held.resolve(status(true)));
    await waitFor(() => expect(channel.callsOf("shell_menu_status").length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 50));
    expect(channel.callsOf("open_shell_menu_repair")).toHaveLength(0);
  });

  it("opens the set-up window when the menus are still missing after they were installed", async () => {
    channel = installFakeChannel({
      ...base(),
      shell_menu_status: () => status(false),
      ensure_shell_menu: () => {
        throw "Couldn't write the right-click menus";
      },
      open_shell_menu_repair: () => null,
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <LanguageProvider environment={environment}>
        <Nudged />
      </LanguageProvider>,
    );
    await waitFor(() => expect(channel.callsOf("open_shell_menu_repair")).toHaveLength(1));
  });
});

describe("RightClickMenuSettings", () => {
  const renderSettings = () =>
    render(
      <LanguageProvider environment={environment}>
        <RightClickMenuSettings />
      </LanguageProvider>,
    );

  it("stores the switches in order and rewrites the menus", async () => {
    channel = installFakeChannel({ ...base(), ensure_shell_menu: () => status(true) });
    renderSettings();
    const trim = await screen.findByRole("checkbox", { name: "Trim" });
    await waitFor(() => expect(trim).toHaveProperty("disabled", false));
    fireEvent.click(trim);
    await waitFor(() => expect(channel.callsOf("ensure_shell_menu")).toHaveLength(1));
    expect(channel.callsOf("plugin:store|set")[0]).toEqual({
      path: "settings.json",
      key: "right_click_visibility",
      value: { convert: true, compress: true, trim: false, crop: true, shown: true },
    });
    expect(channel.callsOf("ensure_shell_menu")[0]!.menu).toMatchObject({ trim: [] });
  });

  it("keeps a visibility change shown when it cannot be saved, and puts the notification switch back", async () => {
    channel = installFakeChannel({
      ...base(),
      "plugin:store|set": () => {
        throw "disk full";
      },
    });
    renderSettings();
    const crop = await screen.findByRole("checkbox", { name: "Crop" });
    await waitFor(() => expect(crop).toHaveProperty("disabled", false));
    fireEvent.click(crop);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn’t update the right-click menu. Please try again."));
    expect(crop).toHaveProperty("checked", false);
    const notifications = screen.getByRole("checkbox", { name: "Show conversion notifications" });
    await waitFor(() => expect(notifications).toHaveProperty("disabled", false));
    fireEvent.click(notifications);
    await waitFor(() => expect(channel.callsOf("plugin:store|set")).toHaveLength(2));
    await waitFor(() => expect(notifications).toHaveProperty("checked", false));
    expect(channel.callsOf("request_notification_permission")).toEqual([]);
  });

  it("says so when the preferences cannot be read", async () => {
    channel = installFakeChannel({
      ...base(),
      "plugin:store|get": () => {
        throw "unreadable";
      },
    });
    renderSettings();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn’t load menu preferences."));
    expect(screen.getByRole("checkbox", { name: "Show conversion notifications" })).toHaveProperty("disabled", true);
  });
});

describe("useRightClick", () => {
  function Probe() {
    const { status, busy, error, enable } = useRightClick();
    return (
      <button type="button" onClick={() => void enable()} data-busy={busy} data-error={error}>
        {JSON.stringify(status)}
      </button>
    );
  }

  it("installs at mount, re-reads on focus, and never adds switchedOff", async () => {
    let enabled = true;
    channel = installFakeChannel({
      ...base({ right_click_visibility: { shown: false } }),
      ensure_shell_menu: () => status(true),
      shell_menu_status: () => status(enabled),
    });
    render(
      <LanguageProvider environment={environment}>
        <Probe />
      </LanguageProvider>,
    );
    const button = await screen.findByRole("button");
    await waitFor(() => expect(JSON.parse(button.textContent!)).toEqual(status(true)));
    expect(channel.callsOf("ensure_shell_menu")[0]).toMatchObject({ interactive: false });
    enabled = false;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(JSON.parse(button.textContent!)).toEqual(status(false)));
    channel.handlers.ensure_shell_menu = () => {
      throw "Couldn't write the right-click menus";
    };
    fireEvent.click(button);
    await waitFor(() => expect(button.dataset.error).toBe("Couldn't write the right-click menus"));
    expect(button.dataset.busy).toBe("false");
    expect(channel.callsOf("ensure_shell_menu")[1]).toMatchObject({ interactive: true });
  });
});
