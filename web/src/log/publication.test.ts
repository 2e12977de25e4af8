import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sendPublication } from "./publication";

function repositoryRoot(): string {
  for (let dir = process.cwd(); dir !== dirname(dir); dir = dirname(dir)) if (existsSync(join(dir, "src/shell/body_command.cpp"))) return dir;
  throw new Error("no repository root above " + process.cwd());
}

describe("sendPublication", () => {
  let sent: { command: string; args: unknown }[];
  let posted: { url: string; init: RequestInit }[];
  let reply: Response;
  beforeEach(() => {
    sent = [];
    posted = [];
    reply = new Response("", { status: 200 });
    window.__VESSA_INTERNALS__ = {
      metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
      invoke: async (command: string, args?: unknown) => (sent.push({ command, args }), null),
      listen: () => 1,
      unlisten: () => {},
      dispatch: () => {},
    };
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => (posted.push({ url, init }), reply));
  });
  afterEach(() => {
    delete window.__VESSA_INTERNALS__;
    vi.unstubAllGlobals();
  });

  it("sends a publication's text as the UTF-8 body of a command the native side takes bodies for", async () => {
    const text = '\n[a "b".wav] é ✓ \u2028 \0 end';
    await sendPublication("publish_log_snapshot", { text, append: true });
    expect(sent).toEqual([]);
    const [{ init }] = posted as [{ url: string; init: RequestInit }];
    const headers = init.headers as Record<string, string>;
    expect(headers["X-Morvane-Command"]).toBe("publish_log_snapshot");
    expect(JSON.parse(decodeURIComponent(headers["X-Morvane-Args"]!))).toEqual({ append: true });
    const body = init.body as Uint8Array;
    expect(headers["X-Morvane-Length"]).toBe(String(body.byteLength));
    expect(new TextDecoder().decode(body)).toBe(text);
    const native = readFileSync(join(repositoryRoot(), "src/shell/body_command.cpp"), "utf8");
    expect(native.includes('"publish_log_snapshot"'), "the native side takes the publication's bytes as a body").toBe(true);
    // A refusal rejects with the native sentence, as through the channel.
    reply = new Response("Only the converter can publish its log", { status: 403 });
    await expect(sendPublication("publish_log_snapshot", { text: "x" })).rejects.toBe("Only the converter can publish its log");
  });

  it("sends every other command through the channel", async () => {
    await sendPublication("open_log_window", { title: "Log" });
    expect(sent).toEqual([{ command: "open_log_window", args: { title: "Log" } }]);
    expect(posted).toEqual([]);
  });
});
