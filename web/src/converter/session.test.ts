import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";
import {
  activeSession,
  beginConversionSession,
  checkpoint,
  conversionInvoke,
  registerStopper,
  runConversionWorker,
  setConversionWorkerFactory,
  type WorkerLike,
} from "./session";

let channel: TestChannel;
beforeEach(() => {
  channel = installTestChannel({ echo: (args) => args });
});
afterEach(async () => {
  await activeSession()?.finish().catch(() => {});
  channel.remove();
});
const commands = () => channel.calls.map((c) => c.command);

describe("conversion session", () => {
  it("pairs native begin, cancel and finish, sending cancel once", async () => {
    const session = await beginConversionSession(true);
    await expect(beginConversionSession(true)).rejects.toThrow("A conversion is already running");
    expect(session.cancel()).toBe(session.cancel());
    await session.cancel();
    await session.finish();
    expect(commands()).toEqual(["begin_conversion", "cancel_conversion", "finish_conversion"]);
    expect(activeSession()).toBeNull();
  });

  it("without native sends nothing", async () => {
    const session = await beginConversionSession(false);
    await session.cancel();
    await session.finish();
    expect(commands()).toEqual([]);
  });

  it("a refused begin leaves no session", async () => {
    channel.handlers.begin_conversion = () => {
      throw "An update is being installed. The app will reopen shortly.";
    };
    await expect(beginConversionSession(true)).rejects.toBe("An update is being installed. The app will reopen shortly.");
    expect(activeSession()).toBeNull();
  });

  it("after a cancel, checkpoints, stoppers and calls throw the AbortError, and late answers are dropped", async () => {
    let release: (v: unknown) => void = () => {};
    channel.handlers.slow = () => new Promise((r) => (release = r));
    const session = await beginConversionSession(true);
    const late = conversionInvoke("slow", { a: 1 });
    await Promise.resolve();
    await session.cancel();
    release("answer");
    await expect(late).rejects.toMatchObject({ name: "AbortError", message: "Conversion cancelled" });
    await expect(checkpoint()).rejects.toMatchObject({ name: "AbortError" });
    expect(() => registerStopper(() => {})).toThrow("Conversion cancelled");
    expect(channel.calls.find((c) => c.command === "slow")!.args).toEqual({ a: 1, conversionId: session.id });
  });

  it("removes the owned files a late answer made, since nobody will hold their paths", async () => {
    const cases: [string, unknown, string[]][] = [
      ["write_temp_file", "/t/vessa-temp-a.pdf", ["/t/vessa-temp-a.pdf"]],
      ["prepare_animated_image", null, []],
      ["convert_cbr_archive", { tempFilePath: "/t/vessa-temp-b.cbz", pages: 3 }, ["/t/vessa-temp-b.cbz"]],
      ["render_pdf_pages", [{ tempFilePath: "/t/vessa-temp-c.png" }, { tempFilePath: "/t/vessa-temp-d.png" }], ["/t/vessa-temp-c.png", "/t/vessa-temp-d.png"]],
      ["call_local_tool", "/t/not-ours", []],
    ];
    for (const [command, answer, removed] of cases) {
      let release: (v: unknown) => void = () => {};
      channel.handlers[command] = () => new Promise((r) => (release = r));
      channel.handlers.remove_owned_temp_file = () => null;
      const session = await beginConversionSession(true);
      const late = conversionInvoke(command, {});
      await Promise.resolve();
      await session.cancel();
      release(answer);
      await expect(late).rejects.toMatchObject({ name: "AbortError" });
      await session.finish();
      const gone = channel.calls.filter((c) => c.command === "remove_owned_temp_file").map((c) => c.args.filePath);
      expect(gone, command).toEqual(removed);
      channel.calls.length = 0;
    }
    // An answer before the cancel is the caller's to keep.
    channel.handlers.write_temp_file = () => "/t/vessa-temp-e.md";
    const session = await beginConversionSession(true);
    expect(await conversionInvoke("write_temp_file", {})).toBe("/t/vessa-temp-e.md");
    await session.cancel();
    await session.finish();
    expect(commands()).not.toContain("remove_owned_temp_file");
  });

  it("an explicit id ignores the active session's cancel; no session sends arguments unchanged", async () => {
    expect(await conversionInvoke("echo", { a: 1 })).toEqual({ a: 1 });
    const session = await beginConversionSession(false);
    await session.cancel();
    expect(await conversionInvoke("echo", { a: 1 }, "other")).toEqual({ a: 1, conversionId: "other" });
  });

  it("a failed native cancel surfaces from cancel() and finish(), which still frees the slot", async () => {
    channel.handlers.cancel_conversion = () => {
      throw "kill failed";
    };
    const session = await beginConversionSession(true);
    await expect(session.cancel()).rejects.toBe("kill failed");
    await expect(session.finish()).rejects.toBe("kill failed");
    expect(commands()).not.toContain("finish_conversion");
    expect(activeSession()).toBeNull();
  });
});

describe("conversion worker", () => {
  function scripted(script: (w: WorkerLike) => void) {
    let starts = 0;
    setConversionWorkerFactory(() => {
      starts++;
      const worker: WorkerLike = { onmessage: null, onerror: null, postMessage: () => {}, terminate: () => {} };
      setTimeout(() => script(worker), 0);
      return worker;
    });
    return () => starts;
  }
  const fail = (w: WorkerLike) => w.onerror?.({ message: "boom" } as ErrorEvent);

  it("tries a worker that fails while loading three times, then throws", async () => {
    const starts = scripted(fail);
    const logs: string[] = [];
    await expect(runConversionWorker("compressPdf", {}, (l) => logs.push(l))).rejects.toThrow(
      "Conversion worker failed (compressPdf, initializing): boom",
    );
    expect(starts()).toBe(3);
    expect(logs.filter((l) => l.includes("trying a fresh worker"))).toHaveLength(2);
  });

  it("does not restart a worker that failed after ready", async () => {
    const starts = scripted((w) => {
      w.onmessage?.({ data: { ready: true } } as MessageEvent);
      fail(w);
    });
    await expect(runConversionWorker("compressPdf", {})).rejects.toThrow("(compressPdf, running)");
    expect(starts()).toBe(1);
  });

  it("a cancel terminates the worker with the AbortError", async () => {
    let terminated = false;
    setConversionWorkerFactory(() => ({ onmessage: null, onerror: null, postMessage: () => {}, terminate: () => (terminated = true) }));
    const session = await beginConversionSession(false);
    const run = runConversionWorker("pdfMarkdown", {});
    await session.cancel();
    await expect(run).rejects.toMatchObject({ name: "AbortError" });
    expect(terminated).toBe(true);
  });
});
