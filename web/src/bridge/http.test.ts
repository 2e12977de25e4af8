// @vitest-environment node
// The page's fetch answer built from the native one. Node's own Response and
// Blob here: jsdom's Blob is not one that Node's Response can read.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fetchUrl } from "./http";

let sent: { command: string; args: unknown }[];
let answer: unknown;
beforeEach(() => {
  sent = [];
  (globalThis as { window?: unknown }).window = {
    __VESSA_INTERNALS__: {
      metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
      invoke: async (command: string, args: unknown) => (sent.push({ command, args }), answer),
      listen: () => 1,
      unlisten: () => {},
      dispatch: () => {},
    },
  };
});
afterEach(() => delete (globalThis as { window?: unknown }).window);

const reply = (status: number) => ({ status, statusText: "S", url: "https://x.test/", headers: [["x-a", "1"]], bodyBase64: "aGk=" });

describe("fetchUrl", () => {
  // The edges of the statuses a Response can carry, and the ones without a body.
  it.each([
    [200, 200, "hi"],
    [599, 599, "hi"],
    [199, 502, "hi"],
    [600, 502, "hi"],
    [204, 204, ""],
    [205, 205, ""],
    [304, 304, ""],
    [206, 206, "hi"],
  ])("a native status %i becomes %i with body %j", async (native, status, text) => {
    answer = reply(native);
    const response = await fetchUrl("https://x.test/");
    expect(response.status).toBe(status);
    expect(response.statusText).toBe("S");
    expect(await response.text()).toBe(text);
    expect(response.headers.get("x-a")).toBe("1");
  });

  it("sends a GET and nothing else", async () => {
    answer = reply(200);
    await fetchUrl("https://x.test/a");
    expect(sent).toEqual([{ command: "plugin:http|fetch", args: { url: "https://x.test/a", method: "GET" } }]);
  });

  it("rejects with the native refusal", async () => {
    (globalThis as { window: { __VESSA_INTERNALS__: { invoke: unknown } } }).window.__VESSA_INTERNALS__.invoke = async () => {
      throw "Refusing a private address";
    };
    await expect(fetchUrl("http://10.0.0.1/")).rejects.toBe("Refusing a private address");
  });
});
