import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EventHandler } from "./index";
import { StoreClient, STORE_CHANGE_EVENT } from "./store";

// Only the page's event registry is stood up here (the native store cannot
// run under Vitest): what is under test is which changes a key's listener
// hears. The native store and its events across windows are tested
// natively and end to end.
function installEvents() {
  const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
  let next = 1;
  window.__VESSA_INTERNALS__ = {
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
    invoke: () => Promise.reject("no native side in this test"),
    listen: (event: string, handler: EventHandler<unknown>) => {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten: (event: string, id: number) => void listeners.get(event)?.delete(id),
    dispatch: (event: string, payload: unknown) => listeners.get(event)?.forEach((h, id) => h({ event, id, payload })),
  };
}

describe("StoreClient.onKeyChange", () => {
  beforeEach(installEvents);
  afterEach(() => delete window.__VESSA_INTERNALS__);

  it("hears its key in its own file only, a deletion as undefined, until it stops", async () => {
    const store = new StoreClient("language.json");
    const seen: unknown[] = [];
    const stop = await store.onKeyChange("preference", (value) => seen.push(value));
    const send = (payload: object) => window.__VESSA_INTERNALS__!.dispatch(STORE_CHANGE_EVENT, payload);
    send({ path: "language.json", key: "preference", value: "de", exists: true });
    send({ path: "settings.json", key: "preference", value: "fr", exists: true });
    send({ path: "language.json", key: "other", value: "x", exists: true });
    send({ path: "language.json", key: "preference", value: null, exists: false });
    send({ path: "language.json", key: "preference", value: null, exists: true });
    stop();
    send({ path: "language.json", key: "preference", value: "ja", exists: true });
    expect(seen).toEqual(["de", undefined, null]);
  });
});
