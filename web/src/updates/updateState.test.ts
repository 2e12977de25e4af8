import { describe, expect, it } from "vitest";
import { applySnapshot, headingFor, INITIAL_SNAPSHOT, isBusy, progressOf, progressText, shownPhase, type UpdateSnapshot } from "./updateState";
import { mayOpenUpdateWindow } from "./updates";

const snap = (revision: number, phase = "available"): UpdateSnapshot => ({
  revision,
  phase,
  currentVersion: "2.1.2",
  latestVersion: "2.2.0",
  notes: null,
  downloaded: 0,
  total: null,
  error: null,
});

describe("update record", () => {
  it("applies only newer revisions, whatever order replies and events arrive in", () => {
    const arrivals = [snap(3, "downloading"), snap(1, "checking"), snap(0, ""), snap(3, "error"), snap(2, "available")];
    const end = arrivals.reduce(applySnapshot, INITIAL_SNAPSHOT);
    expect(end.revision).toBe(3);
    expect(end.snapshot.phase).toBe("downloading");
    // Revision 0 (nothing happened yet) is newer than the window's -1.
    expect(applySnapshot(INITIAL_SNAPSHOT, snap(0, "")).revision).toBe(0);
  });

  it.each([
    ["", "Checking for updates", true],
    ["checking", "Checking for updates", true],
    ["current", "You\u2019re up to date", false],
    ["available", "An update is ready", false],
    ["downloading", "Downloading update", true],
    ["verifying", "Verifying update", true],
    ["installing", "Installing update", true],
    ["error", "Couldn\u2019t check for updates", false],
  ])("phase %j shows %j, busy %s", (phase, heading, busy) => {
    const shown = shownPhase(phase);
    expect(headingFor(shown)).toBe(heading);
    expect(isBusy(shown, false)).toBe(busy);
    expect(isBusy(shown, true)).toBe(true); // a button's command counts as busy
  });

  it.each([
    [3_250_000, null, "3.1 MB", null],
    [10_485_760, 52_428_800, "10.0 / 50.0 MB", { value: 10_485_760, max: 52_428_800 }],
    [0, 0, "0.0 MB", null],
    [52_428_800, 52_428_800, "50.0 / 50.0 MB", { value: 52_428_800, max: 52_428_800 }],
    [1, 1, "0.0 / 0.0 MB", { value: 1, max: 1 }],
    // An unknown length as the transfer library reports it.
    [3_250_000, -1, "3.1 MB", null],
    [3_250_000, -52_428_800, "3.1 MB", null],
  ])("%d of %j bytes reads %j", (downloaded, total, text, bar) => {
    expect(progressText(downloaded, total)).toBe(text);
    expect(progressOf(downloaded, total)).toEqual(bar);
  });
});

describe("update nudge", () => {
  const open = { requested: true, setupChecked: true, setupRequired: false, setupOpen: false, welcomeShowing: false };
  it.each([
    ["everything clear", {}, true],
    ["no update found", { requested: false }, false],
    ["setup check still running", { setupChecked: false }, false],
    ["setup required at this start", { setupRequired: true }, false],
    ["setup window open", { setupOpen: true }, false],
    ["welcome notice showing", { welcomeShowing: true }, false],
  ])("%s", (_name, change, expected) => {
    expect(mayOpenUpdateWindow({ ...open, ...change })).toBe(expected);
  });
});
