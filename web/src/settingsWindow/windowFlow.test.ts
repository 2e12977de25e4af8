import { describe, expect, it, vi } from "vitest";
import type { CloseRequest } from "../bridge/window";
import type { SettingsAction } from "./payload";
import { SettingsWindowFlow } from "./windowFlow";

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function request(preventable = true): CloseRequest & { prevented: () => boolean } {
  let prevented = false;
  return {
    preventable,
    preventDefault: () => (prevented = true),
    isPreventDefault: () => prevented && preventable,
    prevented: () => prevented,
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const action = (value: string): SettingsAction => ({ context: "c", kind: "arguments", value });

function setup(overrides: Partial<ConstructorParameters<typeof SettingsWindowFlow>[0]> = {}) {
  const log: string[] = [];
  const syncError = vi.fn();
  const flow = new SettingsWindowFlow({
    sendAction: async (a) => void log.push(`send ${(a as { value: string }).value}`),
    pendingPreferenceSaves: async () => void log.push("saves"),
    flushLanguage: async () => void log.push("language"),
    closeWindow: async () => void log.push("close"),
    setSyncError: syncError,
    ...overrides,
  });
  return { flow, log, syncError };
}

describe("SettingsWindowFlow", () => {
  it("sends actions one at a time in the user's order, a failed one not stopping the next", async () => {
    const first = deferred();
    const sent: string[] = [];
    const { flow, syncError } = setup({
      sendAction: (a) => {
        const v = (a as { value: string }).value;
        sent.push(v);
        return v === "1" ? first.promise : v === "2" ? Promise.reject("The converter is closed") : Promise.resolve();
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const outcomes = [flow.send(action("1")), flow.send(action("2")), flow.send(action("3"))];
    await flush();
    expect(sent).toEqual(["1"]);
    first.resolve();
    expect(await Promise.all(outcomes)).toEqual([true, false, true]);
    expect(sent).toEqual(["1", "2", "3"]);
    expect(syncError).toHaveBeenCalledWith(true);
    // Sending clears the line first.
    expect(syncError.mock.calls[0]).toEqual([false]);
  });

  it("refuses a close, waits for the action in flight, then the saves, then closes", async () => {
    const delivery = deferred();
    const { flow, log } = setup({ sendAction: () => delivery.promise.then(() => void log.push("delivered")) });
    void flow.send(action("x"));
    const req = request();
    await flow.onCloseRequested(req);
    expect(req.prevented()).toBe(true);
    await flush();
    expect(log).toEqual([]);
    delivery.resolve();
    await flush();
    expect(log).toEqual(["delivered", "saves", "language", "close"]);
    // The close the flush asked for goes through.
    const final = request();
    await flow.onCloseRequested(final);
    expect(final.prevented()).toBe(false);
  });

  it.each([
    ["a preference save failed", { pendingPreferenceSaves: () => Promise.reject("disk full") }],
    ["the last action was not delivered", { sendAction: () => Promise.reject("The converter is closed") }],
    ["the window could not be asked to close", { closeWindow: () => Promise.reject("window not found: settings") }],
  ])("keeps the window and shows the line when %s, and lets the next close through", async (_name, failing) => {
    const { flow, syncError } = setup(failing as never);
    vi.spyOn(console, "error").mockImplementation(() => {});
    void flow.send(action("x"));
    const req = request();
    await flow.onCloseRequested(req);
    await flush();
    expect(req.prevented()).toBe(true);
    expect(syncError).toHaveBeenLastCalledWith(true);
    const again = request();
    await flow.onCloseRequested(again);
    expect(again.prevented()).toBe(false);
  });

  it("lets a close it may not refuse through once the pending work settled", async () => {
    const saves = deferred();
    const { flow } = setup({ pendingPreferenceSaves: () => saves.promise });
    const req = request(false);
    let done = false;
    const handled = flow.onCloseRequested(req).then(() => (done = true));
    await flush();
    expect(done).toBe(false);
    saves.reject("disk full");
    await handled;
    expect(req.prevented()).toBe(false);
  });

  it("a second close during a flush waits for the same flush", async () => {
    const saves = deferred();
    let flushes = 0;
    const { flow, log } = setup({
      pendingPreferenceSaves: () => {
        flushes++;
        return saves.promise;
      },
    });
    const a = request();
    const b = request();
    await flow.onCloseRequested(a);
    await flow.onCloseRequested(b);
    expect(a.prevented() && b.prevented()).toBe(true);
    saves.resolve();
    await flush();
    expect(flushes).toBe(1);
    expect(log.filter((l) => l === "close")).toHaveLength(1);
  });
});
