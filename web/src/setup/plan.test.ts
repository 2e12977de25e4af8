import { describe, expect, it } from "vitest";
import { conversionCounts, conversionRoutes } from "../catalogue/toolRequirements";
import { installed, overviewOf } from "../tools/fixtures.testkit";
import type { ToolInfo } from "../tools/records";
import {
  CATEGORY_IDS,
  categoryFormats,
  categorySampleRoutes,
  categoryTools,
  routeTools,
  initialCategories,
  initialUpdates,
  linuxInstallCommand,
  offersToolUpdate,
  planToolSetup,
  primaryButtonLabel,
  welcomeState,
} from "./plan";

describe("categoryTools over the shipped matrix", () => {
  it("names each category's installable tools", () => {
    expect(categoryTools("linux_x86_64")).toEqual({
      photos: ["ffmpeg", "magick"],
      video: ["ffmpeg"],
      audio: ["ffmpeg"],
      documents: ["pandoc"],
      office: ["libreoffice"],
      createpdf: ["pandoc", "tex"],
      pdfs: [],
      subtitles: [],
      comics: [],
      email: [],
    });
  });

  it("takes soft tools too, skips routes whose hard tools are not usable, and keeps only installable ids", () => {
    const route = (from: string, to: string, tools: string[], soft: string[] = []) => ({ from, to, tools, soft });
    const routes = [route("a", "b", ["ffmpeg"], ["magick"]), route("c", "d", ["afconvert"], ["pandoc"]), route("e", "f", ["tex", "iconutil"]), route("g", "h", [], ["ffmpeg", "libreoffice"])];
    expect(routeTools(routes, new Set(["ffmpeg", "magick", "pandoc", "libreoffice", "tex"]))).toEqual(["ffmpeg", "magick", "libreoffice"]);
    expect(routeTools(routes, new Set(["ffmpeg", "magick", "pandoc", "libreoffice", "tex", "afconvert", "iconutil"]))).toEqual(["ffmpeg", "magick", "pandoc", "tex", "libreoffice"]);
  });

  it("a listed pair the matrix lacks is an error of the shipped data", () => {
    const routes = conversionRoutes().filter((r) => !(r.from === "mkv" && r.to === "mp4"));
    expect(() => categorySampleRoutes(routes)).toThrow("Missing file-category route: mkv>mp4");
    expect(() => categorySampleRoutes(conversionRoutes())).not.toThrow();
  });
});

describe("categoryFormats", () => {
  const formats = categoryFormats("linux_x86_64");
  it("puts the examples first, in their order, then the rest sorted", () => {
    expect(formats.photos.slice(0, 3)).toEqual(["heic", "jpg", "png"]);
    const rest = formats.photos.slice(3);
    expect(rest).toEqual([...rest].sort());
    expect(formats.office).toEqual(["docx", "xlsx", "pptx", "csv", "ods", "odt"]);
    expect(formats.email).toEqual(["eml", "msg"]);
  });
  it("keeps each category to its own list and rule", () => {
    expect(formats.audio).toContain("mp3");
    expect(formats.audio).not.toContain("docx");
    expect(formats.office).not.toContain("pdf");
    // Sources that become PDF with the category's tools; docx needs LibreOffice, not Pandoc and TeX.
    expect(formats.createpdf.slice(0, 2)).toEqual(["md", "epub"]);
    expect(formats.createpdf).not.toContain("docx");
    expect(formats.pdfs.slice(0, 3)).toEqual(["txt", "png", "docx"]);
    // psd only converts to itself: it comes from the identity pairs.
    expect(formats.photos).toContain("psd");
  });
});

const updatable = (source: string): Partial<ToolInfo> => ({
  installed: true,
  updateAvailable: true,
  detected: { path: "/x", version: "1", source },
});

describe("offersToolUpdate", () => {
  it.each([
    ["own bundled copy", updatable("bundle"), true],
    ["own managed copy", updatable("managed"), true],
    ["system copy never", updatable("system"), false],
    ["custom location never", updatable("custom"), false],
    ["not installable", { ...updatable("bundle"), installable: false }, false],
    ["no update", { ...updatable("bundle"), updateAvailable: false }, false],
  ])("%s", (_name, row, offered) => {
    expect(offersToolUpdate(overviewOf({ ffmpeg: row }).tools[0])).toBe(offered);
  });
});

describe("planToolSetup", () => {
  it("missing in category order, blocked when not installable, queued in TOOL_IDS order", () => {
    const overview = overviewOf({ ...installed("magick"), libreoffice: { installable: false } });
    const plan = planToolSetup(["office", "createpdf", "photos"], overview);
    expect(plan.missing).toEqual(["ffmpeg", "libreoffice", "pandoc", "tex"]);
    expect(plan.blocked).toEqual(["libreoffice"]);
    expect(plan.queued).toEqual(["ffmpeg", "pandoc", "tex"]);
    expect(plan.available).toEqual(["magick"]);
    expect(plan.states.photos).toEqual({ checked: true, supported: false });
    expect(plan.states.pdfs).toEqual({ checked: false, supported: true });
    expect(plan.baseline).toBe(conversionCounts(["magick"], "linux_x86_64").total);
    expect(plan.total).toBe(conversionCounts(["magick", "ffmpeg", "pandoc", "tex"], "linux_x86_64").total);
    expect(plan.total).toBeGreaterThan(plan.baseline);
  });

  it("queues a selected update only when it is offered", () => {
    const overview = overviewOf({ ...installed("ffmpeg", "pandoc"), magick: updatable("bundle"), tex: updatable("system") });
    expect(planToolSetup(["audio"], overview, ["magick", "tex"]).queued).toEqual(["magick"]);
    expect(planToolSetup(["audio"], overview).queued).toEqual([]);
  });

  it("without an overview nothing is supported and everything needed is blocked", () => {
    const plan = planToolSetup(["audio", "email"], null);
    expect(plan.missing).toEqual(["ffmpeg"]);
    expect(plan.blocked).toEqual(["ffmpeg"]);
    expect(plan.queued).toEqual([]);
    expect(plan.states.email.supported).toBe(false);
  });
});

describe("the choices step's main button", () => {
  const everything = installed("ffmpeg", "magick", "pandoc", "libreoffice", "tex");
  const label = (rows: Record<string, Partial<ToolInfo>>, categories: string[], updates: string[] = [], extra: { firstRun?: boolean; installing?: boolean; failed?: boolean } = {}) =>
    primaryButtonLabel({
      plan: planToolSetup(categories, overviewOf(rows), updates),
      firstRun: extra.firstRun ?? false,
      installing: extra.installing ?? false,
      failures: extra.failed ? [{ tool: "ffmpeg", error: "x" }] : [],
    });
  it.each([
    ["nothing queued, not a first run", everything, CATEGORY_IDS, [], {}, "Done", true],
    ["nothing queued on a first run", everything, CATEGORY_IDS, [], { firstRun: true }, "Continue", true],
    ["everything selected", {}, CATEGORY_IDS, [], {}, "Install recommended", true],
    ["some categories left out", {}, ["audio"], [], {}, "Install selected", true],
    ["only updates", { ...everything, ffmpeg: updatable("bundle") }, CATEGORY_IDS, ["ffmpeg"], {}, "Update", true],
    ["an update and a new tool", { ...installed("magick", "pandoc", "libreoffice", "tex"), magick: updatable("bundle") }, CATEGORY_IDS, ["magick"], {}, "Install & update", true],
    ["an update of a managed copy", { ...everything, ffmpeg: updatable("managed") }, CATEGORY_IDS, ["ffmpeg"], {}, "Install selected", true],
    ["queued after failures", {}, CATEGORY_IDS, [], { failed: true }, "Try again", true],
    ["failures with nothing queued keep the plain label", everything, CATEGORY_IDS, [], { failed: true }, "Done", true],
    ["installing, whatever else holds", {}, CATEGORY_IDS, [], { installing: true, failed: true }, "Installing…", false],
  ])("%s", (_name, rows, categories, updates, extra, text, arrow) => {
    expect(label(rows, [...categories], updates, extra)).toEqual({ label: text, arrow });
  });
});

describe("welcome step", () => {
  const state = (rows: Record<string, Partial<ToolInfo>>, over: Partial<Parameters<typeof welcomeState>[0]> = {}) =>
    welcomeState({ loading: false, error: null, ready: true, plan: planToolSetup(CATEGORY_IDS, overviewOf(rows)), ...over });
  it.each([
    ["loading", {}, { loading: true }, "Checking installed tools...", "setup"],
    ["overview error", {}, { error: "x" }, "Couldn't check installed tools.", "retry"],
    ["blocked tools", { tex: { installable: false } }, {}, "Some tools need to be installed manually.", "choose"],
    ["nothing to download", installed("ffmpeg", "magick", "pandoc", "libreoffice", "tex"), {}, "No download needed", "continue"],
    ["tools to install", {}, {}, "We’ll install any conversion tools you’re missing.", "setup"],
  ])("%s", (_name, rows, over, status, button) => {
    expect(state(rows, over)).toEqual({ status, button });
  });
});

describe("initial selection", () => {
  it("a window opened during an install selects the categories whose missing tools are all being installed", () => {
    const overview = overviewOf(
      { ...installed("magick"), ffmpeg: {}, pandoc: updatable("bundle") },
      { install: { running: true, queue: ["ffmpeg", "pandoc"], overallPercent: 5, current: null, completed: [], failed: [] } },
    );
    expect(initialCategories(overview, false)).toEqual(["photos", "video", "audio"]);
    expect(initialUpdates(overview, false)).toEqual(["pandoc"]);
  });
  it("otherwise every category, or photos and documents for an automatic install", () => {
    const overview = overviewOf({ ffmpeg: updatable("managed") });
    expect(initialCategories(overview, false)).toEqual(CATEGORY_IDS);
    expect(initialCategories(overview, true)).toEqual(["photos", "documents"]);
    expect(initialUpdates(overview, false)).toEqual([]);
    expect(initialUpdates(overview, true)).toEqual(["ffmpeg"]);
  });
});

describe("linuxInstallCommand", () => {
  it.each([
    [
      "pacman with ImageMagick and TeX",
      "pacman",
      ["tex", "magick"],
      "sudo pacman -Syu --needed imagemagick libheif libjpeg-turbo libpng libraw librsvg libtiff libwebp texlive-latexextra texlive-fontsrecommended",
    ],
    ["apt, each package once", "apt", ["tex", "tex", "ffmpeg"], "sudo apt update && sudo apt install ffmpeg texlive-latex-extra texlive-fonts-recommended"],
    ["dnf", "dnf", ["ffmpeg", "magick", "libreoffice"], "sudo dnf install ffmpeg-free ImageMagick libreoffice"],
    ["no tools", "apt", [], ""],
    ["an unknown manager", "zypper", ["ffmpeg"], ""],
    ["ids that are no tool", "apt", ["iconutil"], ""],
  ])("%s", (_name, manager, tools, command) => {
    expect(linuxInstallCommand(manager, tools)).toBe(command);
  });
});
