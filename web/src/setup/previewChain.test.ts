import { describe, expect, it } from "vitest";
import { createPreviewChain } from "./previewChain";

function deferredRunner() {
  const started: { preset: string; settle: (ok: boolean) => void }[] = [];
  const run = (preset: string) =>
    new Promise<void>((resolve, reject) => started.push({ preset, settle: (ok) => (ok ? resolve() : reject("no")) }));
  return { started, run };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("window-size previews", () => {
  it("run one after another, skip a replaced selection, and only the last one decides", async () => {
    const { started, run } = deferredRunner();
    const preview = createPreviewChain(run);
    const first = preview("small-square");
    await tick();
    const wide = preview("original");
    const large = preview("square");
    await tick();
    // Nothing overlaps: the second preview waits for the first answer.
    expect(started.map((s) => s.preset)).toEqual(["small-square"]);
    started[0].settle(true);
    expect(await first).toBe("superseded");
    expect(await wide).toBe("superseded");
    await tick();
    expect(started.map((s) => s.preset)).toEqual(["small-square", "square"]);
    started[1].settle(false);
    expect(await large).toBe("failed");
  });

  it("a lone preview reports its own answer, and the chain goes on after a failure", async () => {
    const { started, run } = deferredRunner();
    const preview = createPreviewChain(run);
    const one = preview("original");
    await tick();
    started[0].settle(false);
    expect(await one).toBe("failed");
    const two = preview("original");
    await tick();
    started[1].settle(true);
    expect(await two).toBe("shown");
  });
});
