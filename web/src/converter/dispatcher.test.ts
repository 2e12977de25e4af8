import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeInput, probe, runFfmpeg } from "../drivers/ffmpegRun.testkit";
import { convertOne, dispatchConversion, registerStepDriver, requireMemoryBudget, runMultiStepConversion } from "./dispatcher";
import { installTestChannel, type TestChannel } from "./nativeChannel.testkit";
import { CompressionNotSmallerError } from "../pdf/compress";

let channel: TestChannel;
let dir: string;
beforeEach(() => {
  channel = installTestChannel();
  dir = join(channel.tempDir, "src");
  mkdirSync(dir);
});
afterEach(() => channel.remove());

const ref = (path: string) => ({ name: path.split("/").pop()!, path });

describe("dispatcher with the real ffmpeg", () => {
  it("converts a WAV and saves it into the chosen folder without replacing an existing file", async () => {
    const wav = join(dir, "tone.wav");
    expect(runFfmpeg(["-f", "lavfi", "-i", "sine=d=1", wav]).status).toBe(0);
    writeFileSync(join(dir, "tone.mp3"), "mine");
    const result = await convertOne({ file: ref(wav), selectedFormat: "mp3", args: [], local: true, originalFilePath: wav, outputPath: { kind: "folder", folder: dir }, onLog: () => {} });
    expect(result.kind).toBe("single");
    const saved = (result as { output: { tempFilePath: string; filename: string } }).output;
    expect(saved).toMatchObject({ tempFilePath: join(dir, "tone (1).mp3"), filename: "tone (1).mp3" });
    expect(probe(saved.tempFilePath).streams[0]!.codec_name).toBe("mp3");
    expect(readFileSync(join(dir, "tone.mp3"), "utf8")).toBe("mine");
  });

  it("copies an MP4 kept at its own quality instead of re-encoding", async () => {
    const mp4 = join(dir, "clip.mp4");
    makeInput(mp4, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]);
    const lines: string[] = [];
    const out = await dispatchConversion(ref(mp4), "mp4", null, (l) => lines.push(l), [], mp4);
    expect(lines).toContain("Preserving the original MP4 file without re-encoding");
    expect(readFileSync((out as { tempFilePath: string }).tempFilePath)).toEqual(readFileSync(mp4));
    expect(channel.calls.map((c) => c.command)).not.toContain("call_local_tool");
  });

  it("puts an FFmpeg identity step before a step that cannot filter, and cleans the intermediate", async () => {
    const jpg = join(dir, "photo.jpg");
    expect(runFfmpeg(["-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", jpg]).status).toBe(0);
    const lines: string[] = [];
    // The PDF step's converter is not built yet, so the run fails at step 2 after FFmpeg scaled the image.
    await expect(dispatchConversion(ref(jpg), "pdf", null, (l) => lines.push(l), ["-vf", "scale=32:-1"], jpg)).rejects.toThrow(
      "Multi-step conversion failed at step 2: No conversion method implemented for pdf",
    );
    expect(lines).toContain("Added FFmpeg preprocessing step (jpg → jpg) to apply filters/parameters");
    const [scaled] = channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.args as string[]);
    expect(scaled).toEqual(expect.arrayContaining(["-vf", "scale=32:-1"]));
    expect(channel.liveTempFiles()).toEqual([]);
  });

  it("refuses a pair no route reaches, and a driver that is not built", async () => {
    await expect(dispatchConversion(ref("/x/a.mp3"), "docx", null, () => {}, [], null)).rejects.toThrow("No conversion path found from mp3 to docx");
    await expect(dispatchConversion(ref("/x/a.docx"), "pdf", null, () => {}, [], null)).rejects.toThrow("No conversion method implemented for pdf");
  });

  it("sends a PDF to the page's PDF converters only for pictures, text, Word and PDF, and to LibreOffice otherwise", async () => {
    writeFileSync(join(dir, "a.pdf"), "%PDF-1.4\n");
    const seen: string[] = [];
    const stub = (name: string) => async (_f: unknown, format: string) => {
      seen.push(`${name}:${format}`);
      return { tempFilePath: "/nowhere", filename: `a.${format}` };
    };
    registerStepDriver("pdf", stub("pdf"));
    registerStepDriver("libreoffice", stub("libreoffice"));
    for (const target of ["png", "jpg", "txt", "md", "docx", "odt", "pptx"]) {
      await dispatchConversion(ref(join(dir, "a.pdf")), target, null, () => {}, [], join(dir, "a.pdf"), true);
    }
    expect(seen).toEqual(["pdf:png", "pdf:jpg", "pdf:txt", "pdf:md", "pdf:docx", "libreoffice:odt", "libreoffice:pptx"]);
  });

  it("hands on the PDF a compression step cannot shrink; asked for on its own, that compression keeps nothing", async () => {
    const pdf = join(dir, "a.pdf");
    writeFileSync(pdf, "%PDF-1.4\n% already tight\n");
    let failure: Error = new CompressionNotSmallerError(10, 12);
    registerStepDriver("pdf", async () => {
      throw failure;
    });
    const lines: string[] = [];
    const step = (await dispatchConversion(ref(pdf), "pdf", null, (l) => lines.push(l), ["-compressionLevel", "3"], pdf, true)) as { tempFilePath: string; filename: string };
    expect(step.filename).toBe("a.pdf");
    expect(step.tempFilePath).not.toBe(pdf);
    expect(readFileSync(step.tempFilePath, "utf8")).toBe("%PDF-1.4\n% already tight\n");
    expect(lines).toContain("The PDF is already as small as it can get; keeping it uncompressed");
    await expect(dispatchConversion(ref(pdf), "pdf", null, () => {}, ["-compressionLevel", "3"], pdf, false)).rejects.toThrow(/^Already as small as it can get/);
    // Any other failure of the step stays a failure.
    failure = new Error("PDF compression failed: broken");
    await expect(dispatchConversion(ref(pdf), "pdf", null, () => {}, ["-compressionLevel", "3"], pdf, true)).rejects.toThrow("PDF compression failed: broken");
  });

  it.each([
    [NaN, "Could not determine file size. The file was not loaded into memory."],
    [101 * 1048576, "exceeds the 100 MB limit in Settings"],
  ])("memory guard for %s bytes", (size, message) => expect(() => requireMemoryBudget(size, 100 * 1048576)).toThrow(message));
});

describe("convertOne with a document and its pictures", () => {
  const entry = (filename: string, role: "primary" | "auxiliary") => ({
    tempFilePath: channel.handlers.write_temp_file!({ fileBytes: [], extension: filename.split(".").pop() }) as string,
    filename,
    bundleKind: "pandoc-resource-bundle" as const,
    artifactRole: role,
    auxiliary: role === "auxiliary",
    role: role === "primary" ? ("primary" as const) : ("resource" as const),
    ...(role === "auxiliary" ? { referencedBy: "report.md" } : {}),
  });
  const destination = { kind: "folder" as const, folder: "/out" };

  it.each([
    ["docx", "md", null],
    ["odt", "gfm", null], // odt > docx > gfm: the last step writes the pictures
    ["docx", "html", destination],
    ["docx", "pdf", destination],
  ])("%s to %s runs with the output path %j", async (from, to, expected) => {
    const seen: unknown[] = [];
    await convertOne({
      file: ref(`/src/report.${from}`),
      selectedFormat: to,
      args: [],
      local: true,
      outputPath: destination,
      onLog: () => {},
      convert: async (...call) => {
        seen.push(call[8]);
        return { tempFilePath: "/tmp/vessa-temp-x", filename: "x" };
      },
    });
    expect(seen).toEqual([expected]);
  });

  it("classifies a bundle as one result named after its document", async () => {
    const outputs = [entry("report.md", "primary"), entry("report-media-image1.png", "auxiliary")];
    const result = await convertOne({ file: ref("/src/report.docx"), selectedFormat: "md", args: [], local: true, onLog: () => {}, convert: async () => outputs });
    expect(result.kind).toBe("bundle");
    expect(result.output).toEqual({ downloadKind: "pandoc-resource-bundle-download", filename: "report.md", artifacts: outputs });
  });

  it("refuses a list that claims to be a bundle but names a picture unsafely", async () => {
    const outputs = [entry("report.md", "primary"), entry("../report-media-image1.png", "auxiliary")];
    await expect(convertOne({ file: ref("/src/report.docx"), selectedFormat: "md", args: [], local: true, onLog: () => {}, convert: async () => outputs })).rejects.toThrow(
      "Unsafe Pandoc output filename: ../report-media-image1.png",
    );
  });

  it("names an EPUB 3 output .epub", async () => {
    const result = await convertOne({ file: ref("/src/book.md"), selectedFormat: "epub3", args: [], local: true, onLog: () => {}, convert: async () => ({ tempFilePath: "/tmp/vessa-temp-y", filename: "" }) });
    expect(result.output).toMatchObject({ filename: "book.epub" });
  });
});

describe("a route that goes on from a Word document's Markdown, with the real Pandoc", () => {
  it("hands the next step the Markdown with its picture beside it and removes every intermediate", async () => {
    (await import("../drivers/register")).registerLocalDrivers();
    const { execFileSync } = await import("node:child_process");
    expect(runFfmpeg(["-f", "lavfi", "-i", "testsrc=s=32x24", "-frames:v", "1", join(dir, "chart.png")]).status).toBe(0);
    writeFileSync(join(dir, "report.md"), "# Sales\n\n![chart](chart.png)\n");
    execFileSync("pandoc", ["report.md", "-o", "report.docx"], { cwd: dir });
    const docx = join(dir, "report.docx");
    const lines: string[] = [];
    const route = [{ from: "docx", to: "md" }, { from: "md", to: "docx" }];
    const out = (await runMultiStepConversion(ref(docx), route, null, (l) => lines.push(l), [], docx)) as { tempFilePath: string };
    expect(lines).toContain("[Step 1] Materializing the Pandoc document and 1 media sidecar(s) for the remaining steps");
    expect(lines).toContain("Multi-step conversion completed: docx → docx");
    // The second Pandoc run found the picture by its staged name and put it back into the document.
    expect(readFileSync(out.tempFilePath).includes("word/media/")).toBe(true);
    expect(channel.liveTempFiles()).toEqual([out.tempFilePath]);
    expect(readdirSync(channel.tempDir).filter((n) => n.startsWith("vessa-temp-"))).toEqual([out.tempFilePath.split("/").pop()]);
  }, 30000);
});

describe("PNG to JPEG and its transparency check", () => {
  it("says why and converts with FFmpeg, its quality turned into the JPEG quantiser", async () => {
    // RGBA, so the header alone cannot settle it: the native check reads its pixels, all opaque.
    const png = join(dir, "badge.png");
    expect(runFfmpeg(["-f", "lavfi", "-i", "color=c=red:s=16x12", "-frames:v", "1", "-pix_fmt", "rgba", png]).status).toBe(0);
    const lines: string[] = [];
    const out = (await dispatchConversion(ref(png), "jpg", null, (l) => lines.push(l), ["-quality", "50"], png)) as { tempFilePath: string };
    expect(lines).toContain("Checking PNG image for transparency...");
    expect(lines).toContain("No transparency detected - using FFmpeg for standard conversion");
    expect(lines.some((l) => l.startsWith("Warning:"))).toBe(false);
    const tool = channel.calls.find((c) => c.command === "call_local_tool")!;
    expect(tool.args.tool).toBe("ffmpeg");
    const argv = tool.args.args as string[];
    expect(argv.slice(argv.indexOf("-q:v"), argv.indexOf("-q:v") + 2)).toEqual(["-q:v", "17"]);
    expect(argv).not.toContain("-quality");
    expect(probe(out.tempFilePath).streams[0]!.codec_name).toBe("mjpeg");
  });

  it("lays a background under a picture with one clear pixel, through ImageMagick", async () => {
    const png = join(dir, "corner.png");
    execFileSync("convert", ["-size", "16x12", "xc:red", "-alpha", "set", "-region", "1x1+15+11", "-alpha", "transparent", "+region", "PNG32:" + png]);
    const lines: string[] = [];
    const handed: string[][] = [];
    registerStepDriver("magick", async (_f, format, _o, _l, args) => {
      handed.push([format, ...args]);
      return { tempFilePath: "/nowhere", filename: `corner.${format}` };
    });
    await dispatchConversion(ref(png), "jpg", null, (l) => lines.push(l), [], png);
    expect(lines).toContain("Transparency detected - using ImageMagick with background color");
    expect(handed).toEqual([["jpg", "-background", "white", "-flatten"]]);
    expect(channel.calls.some((c) => c.command === "call_local_tool")).toBe(false);
    expect(channel.calls.find((c) => c.command === "png_has_transparency")!.args).toEqual({ filePath: png });
  }, 60000);

  it("needs no check when the header has no alpha: FFmpeg at once, without decoding the picture", async () => {
    const png = join(dir, "flag.png");
    expect(runFfmpeg(["-f", "lavfi", "-i", "color=c=blue:s=16x12", "-frames:v", "1", "-pix_fmt", "rgb24", png]).status).toBe(0);
    const lines: string[] = [];
    await dispatchConversion(ref(png), "jpg", null, (l) => lines.push(l), [], png);
    expect(lines).toContain("No transparency detected - using FFmpeg for standard conversion");
    expect(lines.some((l) => l.startsWith("Warning:"))).toBe(false);
    expect(channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.tool)).toEqual(["ffmpeg"]);
  });
});

describe("a video to a still picture through GIF", () => {
  it.each([
    ["mp4 → gif → png", [["mp4", "gif"], ["gif", "png"]], true],
    ["mov → gif → jpg → bmp", [["mov", "gif"], ["gif", "jpg"], ["jpg", "bmp"]], true],
    ["a still through gif ending in webp", [["mp4", "gif"], ["gif", "webp"]], false],
    ["ending in gif", [["mp4", "avi"], ["avi", "gif"]], false],
    ["a picture source", [["png", "gif"], ["gif", "jpg"]], false],
    ["one step", [["mp4", "gif"]], false],
    ["no gif on the way", [["mp4", "avi"], ["avi", "png"]], false],
  ])("%s: %s", async (_name, steps, expected) => {
    const { isVideoToImageViaGif } = await import("./routeArgs");
    expect(isVideoToImageViaGif(steps.map(([from, to]) => ({ from: from!, to: to! })) as never)).toBe(expected);
  });

  it("says so in the log and gives the picture of the first frame, with the real FFmpeg", async () => {
    const mp4 = join(dir, "clip.mp4");
    makeInput(mp4, ["-c:v", "libx264", "-pix_fmt", "yuv420p"]);
    const lines: string[] = [];
    const route = [{ from: "mp4", to: "gif" }, { from: "gif", to: "png" }];
    const out = (await runMultiStepConversion(ref(mp4), route, null, (l) => lines.push(l), ["-frames:v", "1", "-update", "1"], mp4)) as { tempFilePath: string };
    expect(lines.slice(0, 2)).toEqual(["Multi-step conversion path: mp4 → gif → png", "Detected video-to-image conversion via GIF - enabling frame extraction mode"]);
    expect(probe(out.tempFilePath).streams[0]!.codec_name).toBe("png");
  }, 60000);
});
