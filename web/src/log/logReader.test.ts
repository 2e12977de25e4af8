import { describe, expect, it } from "vitest";
import { LogReader } from "./logReader";

const whole = (revision: number, text: string) => ({ revision, text });
const added = (revision: number, append: string) => ({ revision, after: revision - 1, append });

function permutations<T>(items: T[]): T[][] {
  if (items.length <= 1) return [items];
  return items.flatMap((item, i) => permutations([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]));
}

describe("LogReader", () => {
  // The reply of the read (revision 2) and the events of revisions 2 to 5, in every order.
  const steps = [whole(2, "a\nb"), added(3, "\nc"), added(4, "\nd"), added(5, "\ne")];
  it.each(permutations(steps).map((p) => [p.map((s) => s.revision + ("text" in s ? "w" : "+")).join(" "), p]))(
    "ends with the whole text whatever the order: %s",
    (_, order) => {
      const reader = new LogReader();
      for (const step of order as typeof steps) reader.apply(step);
      expect(reader.text).toBe("a\nb\nc\nd\ne");
      expect(reader.revision).toBe(5);
      expect(reader.behind).toBe(false);
    },
  );

  it("ignores older and repeated revisions and a whole text replaces", () => {
    const reader = new LogReader();
    expect(reader.apply(whole(0, ""))).toBe(true);
    expect(reader.text).toBe("");
    expect(reader.apply(added(1, "one"))).toBe(true);
    expect(reader.apply(added(1, "one"))).toBe(false);
    expect(reader.apply(whole(1, "stale"))).toBe(false);
    expect(reader.apply(whole(3, "fresh"))).toBe(true);
    expect(reader.apply(added(2, "late"))).toBe(false);
    expect(reader.text).toBe("fresh");
    expect(reader.behind).toBe(false);
  });

  it("is behind while an addition follows text it has not seen", () => {
    const reader = new LogReader();
    reader.apply(whole(1, "x"));
    expect(reader.apply(added(3, "\nz"))).toBe(false);
    expect(reader.behind).toBe(true);
    expect(reader.text).toBe("x");
    // The read brings a newer whole text: the addition it covers is dropped.
    reader.apply(whole(3, "x\ny\nz"));
    expect(reader.behind).toBe(false);
    expect(reader.text).toBe("x\ny\nz");
  });

  it.each([null, 5, "text", { revision: "1", text: "x" }, { revision: 1 }, { revision: 1, append: "x" }])("ignores a malformed snapshot: %j", (bad) => {
    const reader = new LogReader();
    expect(reader.apply(bad)).toBe(false);
    expect(reader.revision).toBe(-1);
  });
});
