import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { host, setHost } from "../converter/host";
import { installTestChannel, nodeHost, type TestChannel } from "../converter/nativeChannel.testkit";
import { buildMagickCommandArgs, INPUT_CODERS, isMagickMissingError, MAGICK_MISSING, magick_local } from "./magick";

const build = (inputExtension: string, outputFormat: string, extraArgs: string[] = [], log?: (l: string) => void) =>
  buildMagickCommandArgs({
    inputPath: `/in/pic.${inputExtension}`,
    outputPath: `/out/pic.${outputFormat}`,
    inputExtension,
    outputFormat,
    extraArgs,
    logCallback: log,
  });

describe("buildMagickCommandArgs", () => {
  // [name, input, output, settings, whole command]
  const commands: [string, string, string, string[], string[]][] = [
    ["pdf_without_density_reads_at_300", "pdf", "png", [], ["-density", "300", "/in/pic.pdf", "/out/pic.png"]],
    ["pdf_density_is_a_read_setting", "pdf", "jpg", ["-density", "150"], ["-density", "150", "/in/pic.pdf", "/out/pic.jpg"]],
    ["pdf_page_3_is_index_2", "pdf", "png", ["-page", "3"], ["-density", "300", "/in/pic.pdf[2]", "/out/pic.png"]],
    ["page_of_a_picture_is_an_ordinary_option", "png", "jpg", ["-page", "+10+10"], ["png:/in/pic.png", "-page", "+10+10", "/out/pic.jpg"]],
    [
      "animated_gif_to_ico_keeps_frame_0_on_a_48_canvas",
      "gif", "ico", [],
      ["gif:/in/pic.gif", "-coalesce", "-delete", "1--1", "-resize", "48x48", "-background", "none", "-gravity", "center", "-extent", "48x48", "/out/pic.ico"],
    ],
    [
      "gif_frame_2_to_ico_deletes_the_others",
      "gif", "ico", ["-scene", "2", "-coalesce"],
      ["gif:/in/pic.gif", "-coalesce", "-delete", "0-1,3--1", "-resize", "48x48", "-background", "none", "-gravity", "center", "-extent", "48x48", "/out/pic.ico"],
    ],
    [
      "ico_multi_resize_is_the_auto_resize_define_without_canvas",
      "png", "ico", ["-resize", "multi"],
      ["png:/in/pic.png", "-define", "icon:auto-resize=256,128,64,48,32,16", "/out/pic.ico"],
    ],
    [
      "ico_square_resize_sets_the_canvas",
      "png", "ico", ["-resize", "32x32"],
      ["png:/in/pic.png", "-resize", "32x32", "-background", "none", "-gravity", "center", "-extent", "32x32", "/out/pic.ico"],
    ],
    ["ico_oblong_resize_has_no_canvas", "png", "ico", ["-resize", "32x16"], ["png:/in/pic.png", "-resize", "32x16", "/out/pic.ico"]],
    [
      "ico_background_pads_the_canvas_and_flattens",
      "png", "ico", ["-background", "#ff0000"],
      ["png:/in/pic.png", "-background", "#ff0000", "-resize", "48x48", "-background", "#ff0000", "-gravity", "center", "-extent", "48x48", "-alpha", "remove", "-alpha", "off", "/out/pic.ico"],
    ],
    ["ico_input_to_ico_reads_its_first_image", "ico", "ico", ["-resize", "16x8"], ["ico:/in/pic.ico[0]", "-resize", "16x8", "/out/pic.ico"]],
    ["ico_input_to_webp_reads_its_first_image", "ico", "webp", [], ["ico:/in/pic.ico[0]", "/out/pic.webp"]],
    [
      "background_for_jpeg_flattens_at_the_end",
      "png", "jpg", ["-background", "#ffffff", "-flatten"],
      ["png:/in/pic.png", "-background", "#ffffff", "-flatten", "-alpha", "remove", "-alpha", "off", "/out/pic.jpg"],
    ],
    ["transparent_background_adds_nothing", "png", "jpg", ["-background", "transparent"], ["png:/in/pic.png", "/out/pic.jpg"]],
    ["none_background_adds_nothing", "png", "webp", ["-background", "NONE"], ["png:/in/pic.png", "/out/pic.webp"]],
    ["dither_none_takes_the_default_palette", "png", "gif", ["-dither", "none"], ["png:/in/pic.png", "+dither", "-colors", "128", "/out/pic.gif"]],
    [
      "dither_goes_before_colors",
      "png", "gif", ["-colors", "64", "-dither", "floyd-steinberg"],
      ["png:/in/pic.png", "-dither", "FloydSteinberg", "-colors", "64", "/out/pic.gif"],
    ],
    ["dither_riemersma_is_named", "png", "gif", ["-dither", "Riemersma"], ["png:/in/pic.png", "-dither", "Riemersma", "-colors", "128", "/out/pic.gif"]],
    [
      "webp_lossless_defines",
      "png", "webp", ["-lossless", "1"],
      ["png:/in/pic.png", "-define", "webp:lossless=true", "-define", "webp:exact=true", "/out/pic.webp"],
    ],
    [
      "webp_lossless_0_is_false",
      "png", "webp", ["-lossless", "0"],
      ["png:/in/pic.png", "-define", "webp:lossless=false", "-define", "webp:exact=true", "/out/pic.webp"],
    ],
    ["ffmpeg_crop_becomes_an_imagemagick_crop", "png", "jpg", ["-vf", "crop=10:20:3:4"], ["png:/in/pic.png", "+repage", "-crop", "10x20+3+4", "+repage", "/out/pic.jpg"]],
    ["other_vf_filters_are_skipped", "png", "jpg", ["-vf", "scale=10:10"], ["png:/in/pic.png", "/out/pic.jpg"]],
    [
      "crop_goes_before_resize",
      "png", "jpg", ["-resize", "50%", "-vf", "crop=10:10:0:0"],
      ["png:/in/pic.png", "+repage", "-crop", "10x10+0+0", "+repage", "-resize", "50%", "/out/pic.jpg"],
    ],
    [
      "fill_resize_crops_the_centre",
      "png", "jpg", ["-resize", "100x50^"],
      ["png:/in/pic.png", "-resize", "100x50^", "-gravity", "center", "-extent", "100x50", "+gravity", "+repage", "/out/pic.jpg"],
    ],
    ["geometry_is_a_resize", "png", "jpg", ["-geometry", "20x20"], ["png:/in/pic.png", "-resize", "20x20", "/out/pic.jpg"]],
    ["psd_colors_in_cmyk", "psd", "psd", ["-colors", "16", "-colorspace", "CMYK"], ["psd:/in/pic.psd", "-colors", "16", "-colorspace", "CMYK", "-type", "ColorSeparationAlpha", "/out/pic.psd"]],
    ["psd_colors_in_grey", "psd", "psd", ["-colorspace", "cmyk", "-colors", "16", "-colorspace", "Grey"], ["psd:/in/pic.psd", "-colorspace", "cmyk", "-colors", "16", "-colorspace", "Grey", "-type", "GrayscaleAlpha", "/out/pic.psd"]],
    ["psd_colors_in_rgb", "psd", "psd", ["-colors", "16"], ["psd:/in/pic.psd", "-colors", "16", "-type", "TrueColorAlpha", "/out/pic.psd"]],
    ["psd_without_colors_has_no_type", "psd", "psd", ["-colorspace", "gray"], ["psd:/in/pic.psd", "-colorspace", "gray", "/out/pic.psd"]],
    ["raw_density_is_a_read_setting", "nef", "jpg", ["-density", "300"], ["-density", "300", "/in/pic.nef", "/out/pic.jpg"]],
    [
      "raw_auto_level_turns_auto_bright_off_once",
      "dng", "png", ["-auto-level", "-auto-level", "true"],
      ["-define", "dng:no-auto-bright=true", "/in/pic.dng", "-auto-level", "-auto-level", "/out/pic.png"],
    ],
    ["auto_level_of_a_picture_has_no_define", "png", "jpg", ["-auto-level"], ["png:/in/pic.png", "-auto-level", "/out/pic.jpg"]],
    ["density_of_a_picture_is_an_output_setting", "png", "jpg", ["-density", "96"], ["png:/in/pic.png", "-density", "96", "/out/pic.jpg"]],
    ["switch_followed_by_false_is_skipped", "png", "jpg", ["-normalize", "false", "-coalesce", "false"], ["png:/in/pic.png", "/out/pic.jpg"]],
    ["deconstruct_and_optimize_are_layer_tails", "gif", "webp", ["-optimize", "true", "-deconstruct"], ["gif:/in/pic.gif", "-layers", "CompareAny", "-layers", "Optimize", "/out/pic.webp"]],
    ["contrast_stretch_default", "png", "jpg", ["-contrast-stretch", "true"], ["png:/in/pic.png", "-contrast-stretch", "0.15%x0.15%", "/out/pic.jpg"]],
    ["contrast_stretch_value", "png", "jpg", ["-contrast-stretch", "2%"], ["png:/in/pic.png", "-contrast-stretch", "2%", "/out/pic.jpg"]],
    ["contrast_stretch_off", "png", "jpg", ["-contrast-stretch", "false", "-strip"], ["png:/in/pic.png", "-strip", "/out/pic.jpg"]],
    [
      "pcx_pads_to_an_even_width_from_frame_0",
      "png", "pcx", [],
      ["png:/in/pic.png[0]", "-background", "none", "-gravity", "northwest", "-extent", "%[fx:ceil(w/2)*2]x%[h]", "/out/pic.pcx"],
    ],
    ["frame_list_for_a_many_frame_output", "gif", "webp", ["-scene", "0,2-3"], ["gif:/in/pic.gif[0,2-3]", "/out/pic.webp"]],
    ["negative_value_stays_with_its_option", "png", "jpg", ["-rotate", "-90", "stray"], ["png:/in/pic.png", "-rotate", "-90", "/out/pic.jpg"]],
    ["other_tools_settings_are_filtered_out", "png", "jpg", ["-c:v", "libx264", "-quality", "80"], ["png:/in/pic.png", "-quality", "80", "/out/pic.jpg"]],
  ];
  it.each(commands)("%s", (_name, input, output, settings, expected) => {
    expect(build(input, output, settings)).toEqual(expected);
  });

  const refusals: [string, string, string, string[], string][] = [
    ["pdf_page_0", "pdf", "png", ["-page", "0"], "Invalid PDF page selection: 0"],
    ["pdf_page_list", "pdf", "png", ["-page", "1,2"], "Invalid PDF page selection: 1,2"],
    ["pdf_page_range", "pdf", "png", ["-page", "1-2"], "Invalid PDF page selection: 1-2"],
    ["frame_list_for_ico", "gif", "ico", ["-scene", "1,2"], "Invalid frame selection: 1,2"],
    ["frame_range_backwards", "gif", "webp", ["-scene", "3-2"], "Invalid frame selection: 3-2"],
    ["frame_not_a_number", "gif", "webp", ["-scene", "x"], "Invalid frame selection: x"],
    ["lossless_for_png", "png", "png", ["-lossless", "1"], "Lossless encoding is not supported by this png control"],
    ["value_missing_at_the_end", "png", "jpg", ["-quality"], "ImageMagick option -quality requires a value"],
    ["value_is_another_option", "png", "jpg", ["-resize", "-strip"], "ImageMagick option -resize requires a value"],
  ];
  it.each(refusals)("refuses %s", (_name, input, output, settings, sentence) => {
    expect(() => build(input, output, settings)).toThrow(new Error(sentence));
  });

  it("names the coder of every ordinary raster input and leaves RAW and PDF inputs to their own readers", () => {
    const expected: [string, string][] = [
      ["png", "png:"], ["jpg", "jpeg:"], ["jpeg", "jpeg:"], ["gif", "gif:"], ["bmp", "bmp:"], ["tif", "tiff:"], ["tiff", "tiff:"],
      ["webp", "webp:"], ["ico", "ico:"], ["tga", "tga:"], ["pcx", "pcx:"], ["psd", "psd:"], ["heic", "heic:"], ["avif", "avif:"],
      ["JPG", "jpeg:"], ["dng", ""], ["raw", ""], ["cr2", ""], ["pdf", ""],
    ];
    expect(Object.keys(INPUT_CODERS).sort()).toEqual(expected.filter(([, c]) => c).map(([e]) => e).filter((e) => e === e.toLowerCase()).sort());
    for (const [extension, coder] of expected) {
      const source = build(extension, "webp").find((a) => a.includes("/in/pic."));
      expect(source, extension).toMatch(new RegExp(`^${coder}/in/pic\\.${extension}(\\[0\\])?$`));
    }
  });

  it("logs what it changed", () => {
    const lines: string[] = [];
    build("gif", "ico", ["-dither", "none", "-vf", "crop=1:2:3:4", "-vf", "hue=s=0", "stray"], (l) => lines.push(l));
    expect(lines).toEqual(
      expect.arrayContaining([
        "Converting FFmpeg crop to ImageMagick: 1x2+3+4",
        "Skipping non-crop vf filter for ImageMagick: hue=s=0",
        "Skipping FFmpeg-specific value: stray",
        "Applying dithering with the default 128-colour palette",
        "Using default ICO size: 48x48",
        "Coalescing GIF animation frames onto their logical canvas",
        "Retaining coalesced GIF frame 0",
      ]),
    );
  });
});

describe("magick_local failures", () => {
  let channel: TestChannel;
  beforeEach(() => {
    channel = installTestChannel();
  });
  afterEach(() => channel.remove());

  // What call_local_tool rejects with, and what the step then fails with.
  const failures: [string, unknown, string][] = [
    ["start_failure", "Error calling magick: Could not start magick: No such file or directory", MAGICK_MISSING],
    ["start_failure_any_case", "error calling MAGICK: could not start convert: Permission denied", MAGICK_MISSING],
    ["start_failure_as_error_object", new Error("Error calling magick: Could not start magick: No such file or directory"), MAGICK_MISSING],
    ["empty_failure", "", MAGICK_MISSING],
    ["undefined_text", "undefined", MAGICK_MISSING],
    ["no_failure_value", undefined, MAGICK_MISSING],
    [
      "tool_says_no_such_file",
      "magick exited with code 1: convert: unable to open image `/x.png': No such file or directory",
      "ImageMagick conversion failed: magick exited with code 1: convert: unable to open image `/x.png': No such file or directory",
    ],
    ["calling_error_without_a_start_failure", "Error calling magick: No such file or directory", "ImageMagick conversion failed: Error calling magick: No such file or directory"],
    ["start_failure_not_at_the_start", "magick exited with code 1: Error calling magick: Could not start x", "ImageMagick conversion failed: magick exited with code 1: Error calling magick: Could not start x"],
    ["shell_not_found_text", "sh: 1: magick: not found", "ImageMagick conversion failed: sh: 1: magick: not found"],
    ["command_not_found_text", "magick: command not found", "ImageMagick conversion failed: magick: command not found"],
    ["failed_to_execute_text", "Failed to execute delegate", "ImageMagick conversion failed: Failed to execute delegate"],
    ["os_error_2_text", "os error 2", "ImageMagick conversion failed: os error 2"],
    ["other_tool_start_failure", "Error calling ffmpeg: Could not start ffmpeg: No such file", "ImageMagick conversion failed: Error calling ffmpeg: Could not start ffmpeg: No such file"],
  ];
  it.each(failures)("%s", async (_name, rejection, sentence) => {
    channel.handlers.call_local_tool = () => Promise.reject(rejection);
    const lines: string[] = [];
    const file = new File([new Uint8Array([1, 2, 3])], "dot.png");
    await expect(magick_local(file, "ico", null, (l) => lines.push(l), [], null, null)).rejects.toThrow(new Error(sentence));
    // The input copy and the output the step made are gone.
    expect(channel.liveTempFiles()).toEqual([]);
    expect(isMagickMissingError(rejection)).toBe(sentence === MAGICK_MISSING);
  });

  it("takes a text answer of a run that succeeded as success, whatever it says", async () => {
    channel.handlers.call_local_tool = () => Promise.resolve("convert: not found; no such file; command not found");
    const lines: string[] = [];
    const result = await magick_local(new File([new Uint8Array([1])], "Dot.PNG"), "ICO", null, (l) => lines.push(l), [], null, null);
    expect(result.filename).toBe("Dot.ico");
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
    expect(lines).toContain("convert: not found; no such file; command not found");
  });

  it.each([
    ["a saved location", { magick_install_location: "/opt/im/magick" }, "/opt/im/magick"],
    ["none saved", {}, ""],
  ])("hands the run %s", async (_name, settings, expected) => {
    const shell = host();
    setHost(nodeHost({ settings }));
    channel.handlers.call_local_tool = () => Promise.resolve(null);
    try {
      await magick_local(new File([new Uint8Array([1])], "dot.png"), "ico", null, () => {}, [], null, null);
    } finally {
      setHost(shell);
    }
    const run = channel.calls.find((c) => c.command === "call_local_tool");
    expect(run?.args).toMatchObject({ tool: "magick", manualToolPath: expected });
  });

  it("wraps a refused setting after the files were made, and removes them", async () => {
    await expect(magick_local(new File([new Uint8Array([1])], "a.pdf"), "png", null, () => {}, ["-page", "0"], null, null)).rejects.toThrow(
      new Error("ImageMagick conversion failed: Invalid PDF page selection: 0"),
    );
    expect(channel.calls.some((c) => c.command === "call_local_tool")).toBe(false);
    expect(channel.liveTempFiles()).toEqual([]);
  });
});
