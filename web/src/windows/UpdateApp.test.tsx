import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, type FakeChannel } from "../tools/channel.testkit";
import type { UpdateSnapshot } from "../updates/updateState";
import { checkForUpdates } from "../updates/updates";
import { UPDATE_STATE_EVENT, UpdateContent } from "./UpdateApp";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});

const record = (revision: number, change: Partial<UpdateSnapshot>): UpdateSnapshot => ({
  revision,
  phase: "",
  currentVersion: "2.1.2",
  latestVersion: null,
  notes: null,
  downloaded: 0,
  total: null,
  error: null,
  ...change,
});

function mount(first: UpdateSnapshot, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  channel = installFakeChannel({ update_snapshot: () => first, "plugin:window|set_title": () => null, ...handlers });
  render(
    <LanguageProvider environment={environment}>
      <UpdateContent />
    </LanguageProvider>,
  );
}

describe("UpdateContent", () => {
  it("subscribes before reading, then follows newer events only", async () => {
    mount(record(4, { phase: "available", latestVersion: "2.2.0", notes: "Line one\n<b>two</b>" }));
    await screen.findByText("An update is ready");
    const first = channel.calls.findIndex((c) => c.command === "update_snapshot");
    expect(channel.listeners(UPDATE_STATE_EVENT)).toBe(1);
    expect(first).toBeGreaterThanOrEqual(0);
    // Notes are text: the markup shows as written, line breaks kept.
    expect(screen.getByTestId("update-notes").textContent).toBe("Line one\n<b>two</b>");
    expect(screen.getByTestId("update-notes").querySelector("b")).toBeNull();
    expect(screen.getByText("Version 2.2.0")).toBeTruthy();
    act(() => channel.emit(UPDATE_STATE_EVENT, record(3, { phase: "error", error: "old" })));
    expect(screen.queryByText("old")).toBeNull();
    act(() => channel.emit(UPDATE_STATE_EVENT, record(5, { phase: "downloading", latestVersion: "2.2.0", downloaded: 10_485_760, total: 52_428_800 })));
    expect(screen.getByTestId("update-progress").textContent).toBe("10.0 / 50.0 MB");
    const bar = screen.getByLabelText("Download progress") as HTMLProgressElement;
    expect(bar.max).toBe(52_428_800);
    expect(bar.value).toBe(10_485_760);
    expect(screen.queryByRole("button")).toBeNull(); // a working phase offers nothing to press
  });

  it("an empty phase is shown as checking with a spinner and no buttons", async () => {
    mount(record(0, {}));
    expect(await screen.findByRole("status", { name: "Checking for updates" })).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("a refused install shows its sentence and gives the buttons back", async () => {
    mount(record(1, { phase: "available", latestVersion: "2.2.0" }), {
      install_update: () => {
        throw "Finish converting and save your result before updating.";
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Update & restart" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Finish converting and save your result before updating.");
    expect(screen.getByRole("button", { name: "Later" })).toBeTruthy();
  });

  it("a failed check offers Try again, which forces a check; current offers one primary Done", async () => {
    mount(record(2, { phase: "error", error: "Couldn\u2019t check for updates. Check your connection and try again." }), {
      check_for_updates: () => record(3, { phase: "current" }),
    });
    await screen.findByText("Couldn\u2019t check for updates");
    expect(screen.getByRole("alert").textContent).toBe("Couldn\u2019t check for updates. Check your connection and try again.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(channel.callsOf("check_for_updates")).toEqual([{ force: true }]));
    act(() => channel.emit(UPDATE_STATE_EVENT, record(3, { phase: "current" })));
    expect(screen.getByText("You\u2019re up to date")).toBeTruthy();
    expect(screen.getByText("Morvane 2.1.2")).toBeTruthy();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Done"]);
    expect(buttons[0].className).toContain("btn-primary");
  });

  it("a read that fails at mount is shown and the heading stays on checking", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    mount(record(0, {}), {
      update_snapshot: () => {
        throw "Open updates from the app";
      },
    });
    expect((await screen.findByRole("alert")).textContent).toBe("Open updates from the app");
    expect(screen.getByText("Checking for updates")).toBeTruthy();
    error.mockRestore();
  });
});

describe("checkForUpdates", () => {
  it("maps the answered record and rejects with the sentence", async () => {
    channel = installFakeChannel({ check_for_updates: () => record(1, { phase: "current" }) });
    await expect(checkForUpdates()).resolves.toEqual({ updateAvailable: false, latestVersion: null, currentVersion: "2.1.2" });
    expect(channel.callsOf("check_for_updates")).toEqual([{ force: false }]);
    channel.handlers.check_for_updates = () => record(2, { phase: "available", latestVersion: "2.2.0" });
    await expect(checkForUpdates(true)).resolves.toEqual({ updateAvailable: true, latestVersion: "2.2.0", currentVersion: "2.1.2" });
    channel.handlers.check_for_updates = () => {
      throw "Open updates from the app";
    };
    await expect(checkForUpdates()).rejects.toBe("Open updates from the app");
  });
});
