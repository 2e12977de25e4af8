import { describe, expect, it } from "vitest";
import { followSnapshots, RevisionGate } from "./relay";

interface Copy {
  revision: number;
  data: string | null;
}

// Every order in which the read's reply (r) and three events (e1..e3) can reach the reader.
function orders(items: string[]): string[][] {
  if (items.length <= 1) return [items];
  return items.flatMap((item, i) => orders([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]));
}

async function follow(order: string[], reply: Copy, events: Copy[]) {
  let handler: ((c: Copy) => void) | null = null;
  let answer: (c: Copy) => void = () => {};
  const applied: Copy[] = [];
  const stop = followSnapshots<Copy>({
    listen: async (h) => {
      handler = h;
      return () => (handler = null);
    },
    read: () => new Promise<Copy>((resolve) => (answer = resolve)),
    apply: (copy) => applied.push(copy),
    onError: (error) => {
      throw error;
    },
  });
  await Promise.resolve();
  await Promise.resolve();
  for (const step of order) {
    if (step === "r") answer(reply);
    else handler!(events[Number(step.slice(1)) - 1]!);
    await Promise.resolve();
  }
  stop();
  return applied;
}

describe("followSnapshots", () => {
  const events: Copy[] = [
    { revision: 4, data: "four" },
    { revision: 5, data: "five" },
    { revision: 6, data: "six" },
  ];

  it.each(orders(["r", "e1", "e2", "e3"]).map((o) => [o.join(" "), o]))("never goes back, whatever the order: %s", async (_, order) => {
    const applied = await follow(order as string[], { revision: 4, data: "four" }, events);
    const revisions = applied.map((c) => c.revision);
    expect(revisions).toEqual([...revisions].sort((a, b) => a - b));
    expect(new Set(revisions).size).toBe(revisions.length);
    expect(applied.at(-1)).toEqual({ revision: 6, data: "six" });
  });

  it("keeps revision 5 when its event comes before the reply for revision 4", async () => {
    const applied = await follow(["e2", "r"], { revision: 4, data: "four" }, events);
    expect(applied).toEqual([{ revision: 5, data: "five" }]);
  });

  it("applies revision 0 once as the empty state, then the first publication", async () => {
    const applied = await follow(["r", "e1"], { revision: 0, data: null }, [{ revision: 1, data: "one" }]);
    expect(applied).toEqual([
      { revision: 0, data: null },
      { revision: 1, data: "one" },
    ]);
  });

  it("does not read when stopped while subscribing, and unsubscribes", async () => {
    let unsubscribed = false;
    let reads = 0;
    let finish: (stop: () => void) => void = () => {};
    const stop = followSnapshots<Copy>({
      listen: () => new Promise((resolve) => (finish = resolve)),
      read: async () => {
        reads++;
        return { revision: 1, data: "x" };
      },
      apply: () => {
        throw new Error("applied after stop");
      },
      onError: () => {},
    });
    stop();
    finish(() => (unsubscribed = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(unsubscribed).toBe(true);
    expect(reads).toBe(0);
  });

  it("reports a failed read unless stopped", async () => {
    const errors: unknown[] = [];
    followSnapshots<Copy>({
      listen: async () => () => {},
      read: async () => Promise.reject("Read settings from the settings window"),
      apply: () => {},
      onError: (e) => errors.push(e),
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(errors).toEqual(["Read settings from the settings window"]);
  });
});

describe("RevisionGate", () => {
  it("admits only growing finite revisions", () => {
    const gate = new RevisionGate();
    expect([0, 0, 2, 1, Number.NaN, "3", 3].map((r) => gate.admit(r))).toEqual([true, false, true, false, false, false, true]);
    expect(gate.lastApplied).toBe(3);
  });
});
