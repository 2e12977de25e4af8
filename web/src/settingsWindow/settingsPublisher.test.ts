import { describe, expect, it } from "vitest";
import type { SettingsAction, SettingsPayload } from "./payload";
import { SETTINGS_ACTION_EVENT, SettingsPublisher, type SettingsChannel } from "./settingsPublisher";

const payload = (context: string): SettingsPayload => ({ context, props: {}, settings: {}, argsString: "", windowTitle: "Settings" });

function channel({ failPublish = false } = {}) {
  const calls: string[] = [];
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  const c: SettingsChannel = {
    invoke: async (command, args) => {
      calls.push(command === "publish_settings_snapshot" ? `publish ${(args!.data as SettingsPayload).context}` : command);
      if (failPublish && command === "publish_settings_snapshot") throw "Only the converter can publish its settings";
      return null;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  return { c, calls, emit: (p: unknown) => handlers.get(SETTINGS_ACTION_EVENT)?.({ payload: p }), handlers };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("SettingsPublisher", () => {
  it("hands on only the actions made for the latest context", async () => {
    const { c, emit } = channel();
    const got: SettingsAction[] = [];
    const refused: SettingsAction[] = [];
    const publisher = new SettingsPublisher(c);
    publisher.update(payload("old"), (a) => got.push(a), (a) => refused.push(a));
    const stop = publisher.listenForActions();
    await tick();
    emit({ context: "old", kind: "clear" });
    publisher.update(payload("new"), (a) => got.push(a), (a) => refused.push(a));
    emit({ context: "old", kind: "setting", key: "b:a", value: "128k" });
    emit({ context: "new", kind: "arguments", value: "-ar 44100" });
    emit({ context: "new", kind: "setting", key: "b:a" }); // no value: not an action
    emit({ context: "new", kind: "reset" });
    stop();
    emit({ context: "new", kind: "clear" });
    expect(got).toEqual([
      { context: "old", kind: "clear" },
      { context: "new", kind: "arguments", value: "-ar 44100" },
    ]);
    // The stale one is not dropped silently: the window is told it was refused.
    expect(refused).toEqual([{ context: "old", kind: "setting", key: "b:a", value: "128k" }]);
  });

  it("queues publications in order; a failed one does not stop the next", async () => {
    const { c, calls } = channel({ failPublish: true });
    const publisher = new SettingsPublisher(c);
    const results = await Promise.allSettled([publisher.publish(payload("a")), publisher.publish(payload("b"))]);
    expect(results.map((r) => r.status)).toEqual(["rejected", "rejected"]);
    expect(calls).toEqual(["publish a", "publish b"]);
  });

  it("opens the window only after the latest payload was published", async () => {
    const ok = channel();
    const publisher = new SettingsPublisher(ok.c);
    publisher.update(payload("now"), () => {});
    await publisher.open();
    expect(ok.calls).toEqual(["publish now", "open_settings_window"]);

    const failing = channel({ failPublish: true });
    const refused = new SettingsPublisher(failing.c);
    refused.update(payload("now"), () => {});
    await expect(refused.open()).rejects.toBe("Only the converter can publish its settings");
    expect(failing.calls).toEqual(["publish now"]);
  });

  it("unsubscribes at once when stopped while subscribing", async () => {
    const { c, handlers } = channel();
    const publisher = new SettingsPublisher(c);
    publisher.listenForActions()();
    await tick();
    expect(handlers.size).toBe(0);
  });
});
