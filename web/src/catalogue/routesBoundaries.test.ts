// The step limit of every kind of route at its exact value and one below:
// a route of n steps is found with maxSteps n and refused with n - 1.
import { describe, expect, it } from "vitest";
import { config } from "./formats";
import { findConversionPath, MAX_ROUTE_STEPS } from "./routes";

type Mappings = typeof config.fromToMappings;
const steps = (path: ReturnType<typeof findConversionPath>) => path?.map((s) => `${s.from}>${s.to}`) ?? null;
const pairs = (...list: string[]) => list.map((p) => ({ from: p.split(">")[0]!, to: p.split(">")[1]! }));
// Own tables in place of the catalogue's; unknown names belong to no category.
const own = (list: string[]) => ({ audio: pairs(...list) }) as unknown as Mappings;

// An image that reaches PNG only through TIFF (or BMP), as some camera formats do.
const bridged = own(["psd>tiff", "tiff>png", "psd>bmp", "bmp>png", "png>mp4"]);
const bmpOnly = own(["psd>bmp", "bmp>png", "png>mp4"]);
const chain = (n: number) => own(Array.from({ length: n }, (_, i) => `f${i}>f${i + 1}`));

describe("step limits", () => {
  it.each<[string, string, string, Mappings, string[]]>([
    ["subtitle through png", "srt", "gif", config.fromToMappings, ["srt>png", "png>gif"]],
    ["subtitle through pdf", "srt", "cbz", config.fromToMappings, ["srt>pdf", "pdf>cbz"]],
    ["web archive through html", "mht", "pdf", config.fromToMappings, ["mht>html", "html>docx", "docx>pdf"]],
    ["image to video through png", "jpg", "mp4", config.fromToMappings, ["jpg>png", "png>mp4"]],
    ["image to video through tiff and png", "psd", "mp4", bridged, ["psd>tiff", "tiff>png", "png>mp4"]],
    ["image to video through bmp and png", "psd", "mp4", bmpOnly, ["psd>bmp", "bmp>png", "png>mp4"]],
    ["search", "docx", "jpg", config.fromToMappings, ["docx>pdf", "pdf>png", "png>jpg"]],
    ["search along a chain of two", "f0", "f2", chain(2), ["f0>f1", "f1>f2"]],
    ["search along a chain of three", "f0", "f3", chain(3), ["f0>f1", "f1>f2", "f2>f3"]],
    ["a direct pair", "f0", "f1", chain(1), ["f0>f1"]],
  ])("%s: found with exactly its steps, refused with one fewer", (_name, from, to, mappings, route) => {
    expect(steps(findConversionPath(from, to, mappings, route.length))).toEqual(route);
    expect(steps(findConversionPath(from, to, mappings, route.length + 1))).toEqual(route);
    expect(findConversionPath(from, to, mappings, route.length - 1)).toBeNull();
  });

  it("stops at the default limit: a chain one longer than it has no route", () => {
    const long = chain(MAX_ROUTE_STEPS + 1);
    expect(steps(findConversionPath("f0", `f${MAX_ROUTE_STEPS}`, long))).toHaveLength(MAX_ROUTE_STEPS);
    expect(findConversionPath("f0", `f${MAX_ROUTE_STEPS + 1}`, long)).toBeNull();
    expect(findConversionPath("f0", `f${MAX_ROUTE_STEPS + 1}`, long, MAX_ROUTE_STEPS + 1)).toHaveLength(MAX_ROUTE_STEPS + 1);
  });

  it.each([0, -1, 0.5, Number.NaN])("a limit of %d finds nothing, not even a direct pair", (limit) => {
    expect(findConversionPath("mp4", "mov", config.fromToMappings, limit)).toBeNull();
  });

  it("takes the shortest route when a longer one comes first in the tables", () => {
    const mappings = own(["a>b", "b>c", "c>d", "a>d2", "d2>d"].map((p) => p.replace(/d2/g, "x")));
    expect(steps(findConversionPath("a", "d", mappings))).toEqual(["a>x", "x>d"]);
  });

  it("prefers the tiff bridge to the bmp one", () => {
    expect(steps(findConversionPath("psd", "mp4", bridged))).toEqual(["psd>tiff", "tiff>png", "png>mp4"]);
  });
});
