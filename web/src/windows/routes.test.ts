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
    ["quick-job-", "App"],
    ["quick-job-x", "App"],
    ["quick-job-3F2B8C1E-9D4A-4B7E-8C21-5A6F7E8D9C0B", "App"],
    ["quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b-extra", "App"],
    ["Quick", "App"],
    ["settings ", "App"],
    ["", "App"],
    ["some-unknown-window", "App"],
  ])("%j mounts %s", (label, expected) => {
    expect(routeWindow(label)).toBe(expected);
  });
});
