// The intermediates' clean-up on its own: what it removes, and above all what
// it must leave (the protected source and final output, files already gone).
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanupOutputs, type CleanupState } from "./dispatcher";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";

let channel: TestChannel;
const revokeObjectURL = vi.fn();
beforeEach(() => {
  channel = installTestChannel();
  // jsdom has no blob URLs; the clean-up only needs to hand them back.
  (URL as unknown as { revokeObjectURL: unknown }).revokeObjectURL = revokeObjectURL;
  revokeObjectURL.mockClear();
});
afterEach(() => {
  channel.remove();
  delete (URL as unknown as { revokeObjectURL?: unknown }).revokeObjectURL;
});

const owned = (content = "x") => channel.handlers.write_temp_file!({ fileBytes: [...Buffer.from(content)], extension: "mp3" }) as string;
const out = (tempFilePath: string, url?: string) => ({ tempFilePath, filename: "f.mp3", ...(url ? { url } : {}) });
const state = (protectedPaths: string[] = [], log: string[] = []): CleanupState => ({
  log: (line) => log.push(line),
  protectedPaths: new Set(protectedPaths),
  removedPaths: new Set(),
  revokedUrls: new Set(),
});
const removals = () => channel.calls.filter((c) => c.command === "remove_owned_temp_file").map((c) => c.args.filePath);

describe("cleanupOutputs", () => {
  it("removes every unprotected owned file of a nested list and skips empty entries", async () => {
    const [a, b, c] = [owned(), owned(), owned()];
    await cleanupOutputs([out(a), null, [out(b), [null, out(c)]]], state());
    expect([a, b, c].map(existsSync)).toEqual([false, false, false]);
    expect(removals()).toEqual([a, b, c]);
  });

  // Each place a protected path can sit: alone, in a list, deep in a list,
  // and beside files that do go.
  it.each([
    ["alone", (p: string) => out(p)],
    ["in a list", (p: string) => [out(p)]],
    ["deep in a list", (p: string) => [[[out(p)]]]],
  ])("never asks to remove a protected path %s", async (_where, shape) => {
    const source = owned("source");
    const final = owned("final");
    const intermediate = owned("intermediate");
    await cleanupOutputs([shape(source), shape(intermediate), shape(final)], state([source, final]));
    expect(existsSync(source)).toBe(true);
    expect(existsSync(final)).toBe(true);
    expect(existsSync(intermediate)).toBe(false);
    expect(removals()).toEqual([intermediate]);
  });

  it("matches protected paths exactly, not by a shared beginning", async () => {
    const path = owned();
    const log: string[] = [];
    await cleanupOutputs(out(path), state([path.slice(0, -4), `${path}.bak`, ""], log));
    expect(existsSync(path)).toBe(false);
    expect(log).toContain(`Cleaned up intermediate file: ${path}`);
  });

  it("asks once per path, however often the outputs name it, across calls sharing the state", async () => {
    const path = owned();
    const shared = state();
    await cleanupOutputs([out(path), out(path)], shared);
    // A file of the same name made later (another run) is not the one this state removed.
    writeFileSync(path, "a later file");
    await cleanupOutputs(out(path), shared);
    expect(removals()).toEqual([path]);
    expect(existsSync(path)).toBe(true);
  });

  it("revokes each blob URL once, also of protected outputs and of outputs without a file", async () => {
    const source = owned();
    const shared = state([source]);
    await cleanupOutputs([out(source, "blob:a"), { filename: "page.png", url: "blob:b" }, { filename: "again", url: "blob:a" }], shared);
    await cleanupOutputs({ filename: "later", url: "blob:b" }, shared);
    expect(revokeObjectURL.mock.calls).toEqual([["blob:a"], ["blob:b"]]);
    expect(existsSync(source)).toBe(true);
  });

  it("logs a failed removal as a warning and goes on with the rest", async () => {
    const stranger = join(channel.tempDir, "not-ours.mp3");
    writeFileSync(stranger, "someone else's");
    const after = owned();
    const log: string[] = [];
    await expect(cleanupOutputs([out(stranger), out(after)], state([], log))).resolves.toBeUndefined();
    expect(existsSync(stranger)).toBe(true);
    expect(existsSync(after)).toBe(false);
    expect(log).toContain(`Warning: Could not clean up intermediate file ${stranger}: Refusing to remove a file not owned by the converter: ${stranger}`);
    expect(log).toContain(`Native intermediate cleanup completed (removed): ${after}`);
  });

  it("reports a file that was already gone as absent", async () => {
    const path = owned();
    channel.handlers.remove_owned_temp_file!({ filePath: path });
    const log: string[] = [];
    await cleanupOutputs(out(path), state([], log));
    expect(log).toContain(`Native intermediate cleanup completed (already absent): ${path}`);
  });
});
