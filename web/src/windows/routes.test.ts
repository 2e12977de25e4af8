import { describe, expect, it } from "vitest";
import { routeWindow } from "./routes";

describe("routeWindow", () => {
  it.each([
    ["right-click-setup", "RightClickApp"],
    ["update", "UpdateApp"],
    ["quick", "QuickApp"],
    ["quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b", "QuickApp"],
    ["tool-setup", "SetupApp"],
    ["settings", "SettingsApp"],
    ["log", "LogApp"],
    ["main", "App"],
    // Near misses fall through to the main window's interface.
    ["quickly", "App"],
    ["Quick", "App"],
    ["settings ", "App"],
    ["", "App"],
    ["some-unknown-window", "App"],
  ])("%j mounts %s", (label, expected) => {
    expect(routeWindow(label)).toBe(expected);
  });
});
