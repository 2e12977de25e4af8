import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PreviewSourceDeps } from "./previewSource";
import { usePreviewSource } from "./usePreviewSource";

afterEach(cleanup);

function controlledDeps() {
  const pending = new Map<string, (url: string) => void>();
  const deps: PreviewSourceDeps = {
    native: true,
    allowPath: (path) => new Promise((resolve) => pending.set(path, resolve)),
    allowMedia: (path) => new Promise((resolve) => pending.set(path, resolve)),
    memoryLimit: async () => 1 << 20,
    decode: () => Promise.reject(new Error("no engine")),
    objectAddress: (file) => `blob:${(file as File).name}`,
    warn: () => {},
    revoke: () => {},
  };
  return { deps, pending };
}

describe("usePreviewSource", () => {
  it("drops an answer that arrives after the inputs changed", async () => {
    const { deps, pending } = controlledDeps();
    const { result, rerender } = renderHook(({ path }) => usePreviewSource(null, path, deps), { initialProps: { path: "/w/first.png" } });
    expect(result.current).toBeUndefined();
    rerender({ path: "/w/second.png" });
    await act(async () => pending.get("/w/second.png")!("asset://localhost/w/second.png"));
    await act(async () => pending.get("/w/first.png")!("asset://localhost/w/first.png"));
    expect(result.current).toBe("asset://localhost/w/second.png");
  });

  it("answers no earlier address for new inputs, not even in the render before its effect", async () => {
    const { deps, pending } = controlledDeps();
    const seen: [string, string | undefined][] = [];
    const { rerender } = renderHook(
      ({ path }) => {
        const url = usePreviewSource(null, path, deps);
        seen.push([path, url]);
        return url;
      },
      { initialProps: { path: "/w/first.wav" } },
    );
    await act(async () => pending.get("/w/first.wav")!("asset://localhost/w/first.wav"));
    rerender({ path: "/w/second.wav" });
    await act(async () => pending.get("/w/second.wav")!("asset://localhost/w/second.wav"));
    expect(seen.filter(([path]) => path === "/w/second.wav").map(([, url]) => url ?? null)).toEqual(
      expect.arrayContaining(["asset://localhost/w/second.wav"]),
    );
    expect(seen.filter(([path, url]) => path === "/w/second.wav" && url === "asset://localhost/w/first.wav")).toEqual([]);
  });

  it("revokes its object address when the file changes and when it goes away", async () => {
    const { deps } = controlledDeps();
    const revoke = vi.fn();
    deps.revoke = revoke;
    deps.native = false;
    const a = new File(["a"], "a.png");
    const b = new File(["b"], "b.png");
    const { result, rerender, unmount } = renderHook(({ file }) => usePreviewSource(file, null, deps), { initialProps: { file: a } });
    await waitFor(() => expect(result.current).toBe("blob:a.png"));
    rerender({ file: b });
    await waitFor(() => expect(result.current).toBe("blob:b.png"));
    expect(revoke.mock.calls).toEqual([["blob:a.png"]]);
    unmount();
    expect(revoke.mock.calls).toEqual([["blob:a.png"], ["blob:b.png"]]);
  });

  it("gives back a media server address when the path changes, and one that arrives too late at once", async () => {
    const { deps, pending } = controlledDeps();
    const revoke = vi.fn();
    deps.revoke = revoke;
    const file = new File(["x"], "x.mp4");
    const { result, rerender, unmount } = renderHook(({ path }) => usePreviewSource(file, path, deps, true), { initialProps: { path: "/w/a.mp4" } });
    await act(async () => pending.get("/w/a.mp4")!("http://127.0.0.1:4242/a"));
    expect(result.current).toBe("http://127.0.0.1:4242/a");
    rerender({ path: "/w/b.mp4" });
    expect(revoke.mock.calls).toEqual([["http://127.0.0.1:4242/a"]]);
    rerender({ path: "/w/c.mp4" });
    await act(async () => pending.get("/w/b.mp4")!("http://127.0.0.1:4242/b"));  // answered after it was left
    expect(revoke.mock.calls).toEqual([["http://127.0.0.1:4242/a"], ["http://127.0.0.1:4242/b"]]);
    await act(async () => pending.get("/w/c.mp4")!("http://127.0.0.1:4242/c"));
    unmount();
    expect(revoke.mock.calls.at(-1)).toEqual(["http://127.0.0.1:4242/c"]);
  });

  it("never keeps the address of a refused path", async () => {
    const { deps } = controlledDeps();
    deps.allowPath = () => Promise.reject("The preview file has not been selected for this window");
    const { result } = renderHook(() => usePreviewSource(new File(["x"], "x.png"), "/w/x.png", deps));
    await act(async () => {});
    expect(result.current).toBeUndefined();
  });
});
