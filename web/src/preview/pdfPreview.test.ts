import { afterEach, describe, expect, it } from "vitest";
import { setMemoryLimitBytes } from "../converter/dispatcher";
import { makePdf } from "../pdf/pdfFixtures.testkit";
import { drawFirstPdfPage, pdfPreviewPoster, posterScale, viewScale } from "./pdfPreview";

afterEach(() => setMemoryLimitBytes(100 * 1024 * 1024));

// jsdom has no canvas: a context that accepts every drawing call and keeps the size it was given.
function permissiveCanvas() {
  const anything: unknown = new Proxy(function () {}, {
    get: (_, key) => (key === "then" ? undefined : key === "width" || key === "height" ? 1 : anything),
    apply: () => anything,
    set: () => true,
  });
  return { width: 0, height: 0, getContext: () => anything } as unknown as HTMLCanvasElement;
}

describe("first PDF pages", () => {
  it.each([
    [{ width: 612, height: 792 }, 720 / 792, 480 / 792],
    [{ width: 200, height: 100 }, 1.5, 2.4],
    [{ width: 2000, height: 800 }, 0.36, 0.24],
  ])("scales a %j page for the view and the poster", (size, view, poster) => {
    expect(viewScale(size)).toBeCloseTo(view);
    expect(posterScale(size)).toBeCloseTo(poster);
  });

  it("draws page 1 at the chosen scale and answers its size at scale 1", async () => {
    const pdf = await makePdf([{ size: [300, 600], lines: ["first"] }, { size: [900, 900], lines: ["second"] }]);
    const canvas = permissiveCanvas();
    const size = await drawFirstPdfPage(pdf, canvas, { canvasArea: 4 * 1024 * 1024, scaleFor: viewScale });
    expect(size).toEqual({ width: 300, height: 600 });
    expect([canvas.width, canvas.height]).toEqual([360, 720]);
  });

  it("refuses a file over the in-memory limit and forgets the failure, so the next request tries again", async () => {
    const pdf = await makePdf([{ size: [100, 100], lines: ["x"] }]);
    const file = new File([pdf as Uint8Array<ArrayBuffer>], "a.pdf", { type: "application/pdf" });
    setMemoryLimitBytes(10);
    const first = pdfPreviewPoster(file);
    expect(pdfPreviewPoster(file)).toBe(first);
    await expect(first).rejects.toThrow("exceeds the 0 MB limit in Settings");
    setMemoryLimitBytes(100 * 1024 * 1024);
    const second = pdfPreviewPoster(file);
    expect(second).not.toBe(first);
    // jsdom gives the poster no canvas to draw on.
    await expect(second).rejects.toThrow("Could not render the first PDF page.");
  });
});
