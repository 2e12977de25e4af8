import { describe, expect, it } from "vitest";
import { createPreviewRenderQueue } from "./renderQueue";

interface Gate {
  promise: Promise<void>;
  open: () => void;
}
const gate = (): Gate => {
  let open!: () => void;
  const promise = new Promise<void>((r) => (open = r));
  return { promise, open };
};
const tick = () => new Promise((r) => setTimeout(r, 0));

function harness() {
  const published: [string, string | null, string | null][] = [];
  const disposed: string[] = [];
  const cancelled: string[] = [];
  const gates = new Map<string, Gate>();
  const queue = createPreviewRenderQueue<string, string>({
    render: async (req, onCancel, emit) => {
      onCancel(() => cancelled.push(req));
      emit(`${req}:draft`);
      const g = gate();
      gates.set(req, g);
      await g.promise;
      if (req.startsWith("fail")) throw new Error(`${req} failed`);
      return `${req}:final`;
    },
    publish: (req, result, error) => published.push([req, result, error ? (error as Error).message : null]),
    dispose: (result) => {
      disposed.push(result);
    },
  });
  return { queue, published, disposed, cancelled, gates };
}

describe("preview render queue", () => {
  it("stops a render superseded or closed before it registered its cancel, once it does", async () => {
    const stopped: string[] = [];
    const starts = new Map<string, Gate>();
    const queue = createPreviewRenderQueue<string, string>({
      render: async (req, onCancel) => {
        // Like opening a conversion session: the cancel is known only afterwards.
        const g = gate();
        starts.set(req, g);
        await g.promise;
        let stop!: () => void;
        const ended = new Promise<void>((r) => (stop = r));
        onCancel(() => {
          stopped.push(req);
          stop();
        });
        await ended;
        return null;
      },
      publish: () => {},
      dispose: () => {},
    });
    queue.request("a");
    await tick();
    const closing = queue.close();
    starts.get("a")!.open();
    await closing;
    expect(stopped).toEqual(["a"]);
  });

  it("renders only the newest request and publishes nothing of a superseded one", async () => {
    const h = harness();
    h.queue.request("a");
    await tick();
    h.queue.request("b");
    h.queue.request("c");
    await tick();
    expect(h.cancelled).toEqual(["a"]);
    h.gates.get("a")!.open();
    await tick();
    h.gates.get("c")!.open();
    await tick();
    expect(h.published).toEqual([
      ["a", "a:draft", null],
      ["c", "c:draft", null],
      ["c", "c:final", null],
    ]);
    expect(h.gates.has("b")).toBe(false);
    // Every result goes to dispose, published or not; the publisher keeps what it shows.
    expect(h.disposed.sort()).toEqual(["a:draft", "a:final", "c:draft", "c:final"]);
  });

  it("publishes a failure of the current request", async () => {
    const h = harness();
    h.queue.request("fail-1");
    await tick();
    h.gates.get("fail-1")!.open();
    await tick();
    expect(h.published.at(-1)).toEqual(["fail-1", null, "fail-1 failed"]);
  });

  it("close cancels the render, waits for it and ignores later requests", async () => {
    const h = harness();
    h.queue.request("a");
    await tick();
    let closed = false;
    const closing = h.queue.close().then(() => (closed = true));
    await tick();
    expect(h.cancelled).toEqual(["a"]);
    expect(closed).toBe(false);
    h.gates.get("a")!.open();
    await closing;
    h.queue.request("late");
    await tick();
    expect(h.published).toEqual([["a", "a:draft", null]]);
    expect(h.disposed).toContain("a:final");
    expect(h.gates.has("late")).toBe(false);
  });
});
