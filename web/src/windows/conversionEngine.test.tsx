// Every window that converts loads the whole engine by itself: importing its
// interface, in a page where nothing else ran, registers every step driver
// and the PDF conversion worker.
import { beforeEach, describe, expect, it, vi } from "vitest";

const windows = {
  "the main window": () => import("./App"),
  "the right-click worker": () => import("./QuickApp"),
};

describe.each(Object.entries(windows))("%s", (_name, load) => {
  beforeEach(() => vi.resetModules());

  it("registers every step driver and the conversion worker when its interface loads", async () => {
    const before = await import("../converter/dispatcher");
    expect(before.registeredStepDrivers()).toEqual([]);
    await load();
    const { DRIVER_NAMES, registeredStepDrivers } = await import("../converter/dispatcher");
    const { conversionWorkerInstalled } = await import("../converter/session");
    expect([...registeredStepDrivers()].sort()).toEqual([...DRIVER_NAMES].sort());
    expect(conversionWorkerInstalled()).toBe(true);
  }, 60000);
});
