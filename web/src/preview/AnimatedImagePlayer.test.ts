// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ANIMATION_OVER_LIMIT, loadAnimatedSource } from "./AnimatedImagePlayer";

// A 100 x 100 GIF of one frame; its pixels are never decoded here.
const gif = new Uint8Array([
  ...[..."GIF89a"].map((c) => c.charCodeAt(0)), 100, 0, 100, 0, 0, 0, 0,
  0x2c, 0, 0, 0, 0, 100, 0, 100, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b,
]);
const canvas = () => ({ width: 0, height: 0, getContext: () => ({}) }) as unknown as HTMLCanvasElement;

describe("loadAnimatedSource", () => {
  it("refuses an animation whose canvas needs more than the in-memory limit at 12 bytes a pixel", async () => {
    await expect(loadAnimatedSource(canvas(), gif, 100 * 100 * 12 - 1)).rejects.toThrow(ANIMATION_OVER_LIMIT);
    const target = canvas();
    const source = await loadAnimatedSource(target, gif, 100 * 100 * 12);
    expect([source.duration, source.width, target.width]).toEqual([0.1, 100, 100]);
    source.painter.close();
  });
});
