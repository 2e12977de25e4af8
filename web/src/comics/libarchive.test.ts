// @vitest-environment node
// The worker's budgets and retries. The worker here is a Comlink endpoint in
// this process: the real libarchive worker runs in tests/e2e/comics.test.mjs.
import * as Comlink from "comlink";
import { afterEach, describe, expect, it, vi } from "vitest";
import { checkListing, extractLibarchive, libarchiveBudget, LibarchiveArchiveLimitError } from "./libarchive";

afterEach(() => vi.useRealTimers());
const MIB = 1024 * 1024;

/** A worker-like endpoint serving `impl` over a message channel; `created` counts the workers made. */
function endpoints(impl: (ready: () => void) => object) {
  const made: { terminated: boolean }[] = [];
  const createWorker = () => {
    const { port1, port2 } = new MessageChannel();
    Comlink.expose(
      class {
        constructor(ready: () => void) {
          return Object.assign(this, impl(ready));
        }
      },
      port2 as unknown as Comlink.Endpoint,
    );
    const record = { terminated: false };
    made.push(record);
    const worker = Object.assign(port1, {
      terminate() {
        record.terminated = true;
        port1.close();
        port2.close();
      },
    });
    return worker as unknown as Worker;
  };
  return { made, createWorker };
}

describe("libarchive budgets", () => {
  it.each([
    [0, 122_000],
    [1, 122_000],
    [MIB + 1, 124_000],
    [10 * MIB, 140_000],
    [14 * MIB, 148_000],
    [14 * MIB + 1, 150_000],
    [15 * MIB, 150_000],
    [500 * MIB, 150_000],
    [-1, 122_000],
  ])("a file of %d bytes gets %d ms", (size, ms) => {
    expect(libarchiveBudget(size)).toMatchObject({ extractionMs: ms, overallMs: ms, phaseMs: 20_000, attempts: 2 });
  });

  it.each([
    ["negative", -1, { phaseMs: 20_000, attempts: 2, maxEntries: 100_000, maxBytes: 512 * MIB }],
    ["zero", 0, { phaseMs: 20_000, attempts: 2, maxEntries: 100_000, maxBytes: 512 * MIB }],
    ["not a number", Number.NaN, { phaseMs: 20_000, attempts: 2, maxEntries: 100_000, maxBytes: 512 * MIB }],
    ["a fraction", 0.5, { phaseMs: 0.5, attempts: 1, maxEntries: 0.5, maxBytes: 0.5 }],
    ["given", 3, { phaseMs: 3, attempts: 3, maxEntries: 3, maxBytes: 3 }],
  ])("an option that is %s (%d) gives %j", (_name, v, expected) => {
    expect(libarchiveBudget(MIB, { phaseMs: v, attempts: v, maxEntries: v, maxBytes: v })).toMatchObject(expected);
  });

  it("a 10 MiB CBR gets 140 s in all, the first attempt 70 s, then one retry in a fresh worker", async () => {
    vi.useFakeTimers();
    const { made, createWorker } = endpoints(() => ({})); // never calls ready
    const file = new File([new Uint8Array(10 * MIB)], "big.cbr");
    const lines: string[] = [];
    const run = extractLibarchive(file, (l) => lines.push(l), { createWorker, phaseMs: 1e9 });
    const settled = run.then(
      () => "resolved",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(69_999);
    expect(lines).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(lines).toEqual(["Archive worker attempt 1/2 failed; retrying with a fresh worker..."]);
    expect(made.map((m) => m.terminated)).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(69_999);
    expect(made[1]!.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled).toBe(
      "Could not extract the archive after 2 worker attempts: The archive worker exhausted its attempt time budget during initialization",
    );
    expect(made.map((m) => m.terminated)).toEqual([true, true]);
  });

  it("a phase that overruns its own limit says which and how long", async () => {
    vi.useFakeTimers();
    const { createWorker } = endpoints(() => ({}));
    const run = extractLibarchive(new File([new Uint8Array(8)], "a.cbr"), () => {}, { createWorker, attempts: 1 }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await run).toBe("Could not extract the archive after 1 worker attempt: The archive worker did not finish initialization within 20000ms");
  });

  it("100,001 entries fail at once, without a second worker", async () => {
    const { made, createWorker } = endpoints((ready) => {
      setTimeout(ready, 0);
      return {
        open: (_file: unknown, done: () => void) => void done(),
        listFiles: () => Array.from({ length: 100_001 }, () => ({ type: "FILE", size: 1 })),
        extractFiles: () => [],
      };
    });
    const error = await extractLibarchive(new File([new Uint8Array(8)], "a.cbr"), () => {}, { createWorker }).catch((e) => e);
    expect(error).toBeInstanceOf(LibarchiveArchiveLimitError);
    expect(error.message).toBe("The archive contains too many entries (100001 > 100000)");
    expect(made).toHaveLength(1);
  });

  it("reads the pages of a listing within the limits, in numeric order", async () => {
    const { createWorker } = endpoints((ready) => {
      setTimeout(ready, 0);
      const entries = [
        { type: "FILE", size: 2, path: "p/", fileName: "10.png", fileData: new Uint8Array([1, 0]) },
        { type: "FILE", size: 1, path: "p/", fileName: "9.JPG", fileData: new Uint8Array([9]) },
        { type: "FILE", size: 1, path: "", fileName: "notes.txt", fileData: new Uint8Array([7]) },
        { type: "FILE", size: 1, path: "__MACOSX/p/", fileName: "._9.JPG", fileData: new Uint8Array([5]) },
        { type: "FILE", size: 1, path: "__MACOSX/", fileName: "1.png", fileData: new Uint8Array([5]) },
        { type: "FILE", size: 1, path: "p/", fileName: "._8.png", fileData: new Uint8Array([5]) },
        { type: "DIR", size: 0, path: "", fileName: "p" },
      ];
      return { open: (_f: unknown, done: () => void) => void done(), listFiles: () => entries, extractFiles: () => entries };
    });
    const pages = await extractLibarchive(new File([new Uint8Array(8)], "a.cbr"), () => {}, { createWorker });
    expect(pages.map((p) => [p.name, p.ext, [...p.data]])).toEqual([
      ["9.JPG", "jpg", [9]],
      ["10.png", "png", [1, 0]],
    ]);
  });

  it.each([
    ["not a list", {}, "The archive worker returned an invalid metadata list"],
    ["a negative size", [{ type: "FILE", size: -1 }], "The archive contains an invalid expanded file size"],
    ["a fractional size", [{ type: "FILE", size: 1.5 }], "The archive contains an invalid expanded file size"],
    ["one byte over", [{ type: "FILE", size: 600 }, { type: "FILE", size: 401 }], "The archive exceeds the expanded size limit (1000 bytes)"],
    ["a directory's size", [{ type: "FILE", size: 600 }, { type: "DIR", size: 401 }], "The archive exceeds the expanded size limit (1000 bytes)"],
    ["a symbolic link's size", [{ type: "FILE", size: 600 }, { type: "SYMBOLIC_LINK", size: 401 }], "The archive exceeds the expanded size limit (1000 bytes)"],
    // Hard links come with no kind at all.
    ["a hard link's size", [{ type: "FILE", size: 600 }, { size: 401 }], "The archive exceeds the expanded size limit (1000 bytes)"],
    ["long names", [{ type: "FILE", size: 600, path: "a.png" }, { type: "DIR", size: 0, path: `${"d".repeat(395)}/` }], "The archive exceeds the expanded size limit (1000 bytes)"],
    ["a hard link without a size", [{ type: "FILE", size: 1 }, { path: "b.png" }], "The archive contains an invalid expanded file size"],
    ["a negative directory size", [{ type: "DIR", size: -1 }], "The archive contains an invalid expanded file size"],
  ])("a listing with %s is refused", (_name, listing, message) => {
    expect(() => checkListing(listing, { maxEntries: 10, maxBytes: 1000 })).toThrow(message);
  });
  it("a listing at the size limit passes, names and every kind of member counted", () => {
    const listing = [
      { type: "FILE", size: 590, path: "01.png" },
      { type: "DIR", size: 0, path: "d/" },
      { size: 0, path: "02.png" },
      { type: "SYMBOLIC_LINK", size: 390, path: "03.png" },
    ];
    expect(() => checkListing(listing, { maxEntries: 4, maxBytes: 1000 })).not.toThrow();
  });
});
