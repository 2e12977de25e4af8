import { describe, expect, it } from "vitest";
import { filterArgsForTool, filterPandocArgs, hasPandocOption } from "./argumentWhitelists";

const run = (args: unknown[], tool: string) => {
  const lines: string[] = [];
  const out = filterArgsForTool(args, tool, (line) => lines.push(line));
  return { out, lines };
};

describe("filterArgsForTool", () => {
  it.each([
    ["double dash becomes single", ["--crf", "23"], "ffmpeg", ["-crf", "23"]],
    ["inline value is split", ["-crf=23"], "ffmpeg", ["-crf", "23"]],
    ["negative number kept", ["-itsoffset", "-2"], "ffmpeg", ["-itsoffset", "-2"]],
    ["dash value of map_metadata", ["-map_metadata", "-1"], "ffmpeg", ["-map_metadata", "-1"]],
    ["dash value of gifflags", ["-gifflags", "-offsetting", "-an"], "ffmpeg", ["-gifflags", "-offsetting", "-an"]],
    ["dash-value option before a flag", ["-fflags", "-an"], "ffmpeg", ["-fflags", "-an"]],
    ["stream specifiers", ["-c:v:0", "libx264", "-b:a:1", "96k"], "ffmpeg", ["-c:v:0", "libx264", "-b:a:1", "96k"]],
    ["metadata:s:a:0 is not a stream form", ["-metadata:s:a:0", "x"], "ffmpeg", []],
    ["private markers never reach a tool", ["-mrv-trim-edit", "{}", "-crf", "20"], "ffmpeg", ["-crf", "20"]],
    ["imagemagick keeps its flag as written", ["-quality=80"], "imagemagick", ["-quality", "80"]],
    ["case matters", ["-CRF", "20"], "ffmpeg", []],
    ["libreoffice", ["--convert-to", "pdf", "--headless", "-crf", "5"], "libreoffice", ["--convert-to", "pdf", "--headless"]],
    ["pdf compression", ["-compressionLevel", "6", "-quality", "5"], "pdf_compression", ["-compressionLevel", "6"]],
  ])("%s", (_name, args, tool, expected) => {
    expect(run(args, tool).out).toEqual(expected);
  });

  it("logs what it drops and what it cannot place", () => {
    expect(run(["-compression", "80"], "ffmpeg").lines).toEqual([
      "Filtered out incompatible argument for ffmpeg: -compression 80",
    ]);
    expect(run(["-compression=80", "-an"], "ffmpeg").lines).toEqual([
      "Filtered out incompatible argument for ffmpeg: -compression",
    ]);
    expect(run(["stray", "-an"], "ffmpeg")).toEqual({
      out: ["stray", "-an"],
      lines: ['Warning: Encountered standalone value "stray" without a flag - including it'],
    });
    expect(run(["-x", "1"], "sips")).toEqual({
      out: ["-x", "1"],
      lines: ['Warning: Unknown tool "sips" - no argument filtering applied'],
    });
  });

  it("takes empty and malformed arrays", () => {
    expect(run([], "ffmpeg").out).toEqual([]);
    expect(filterArgsForTool(undefined, "ffmpeg")).toEqual([]);
    expect(filterArgsForTool("-crf 20", "ffmpeg")).toEqual([]);
    expect(filterArgsForTool(["-crf", 20, null, {}], "ffmpeg")).toEqual(["-crf", "20"]);
  });
});

describe("filterPandocArgs", () => {
  const pandoc = (args: unknown[]) => {
    const lines: string[] = [];
    return { out: filterPandocArgs(args, (line) => lines.push(line)), lines };
  };

  it.each([
    ["single-dash long option", ["-toc"], ["--toc"]],
    ["-s stays", ["-s"], ["-s"]],
    ["inline double-dash form stays whole", ["--from=gfm", "-t", "html"], ["--from=gfm", "-t", "html"]],
    ["unknown inline option dropped", ["--bogus=1", "--toc"], ["--toc"]],
    ["engine by name", ["--pdf-engine", "xelatex"], ["--pdf-engine", "xelatex"]],
    ["engine by inline name", ["--pdf-engine=lualatex"], ["--pdf-engine=lualatex"]],
  ])("%s", (_name, args, expected) => {
    expect(pandoc(args).out).toEqual(expected);
  });

  // Options that run programs, read named files or skip certificate checks.
  it.each([
    [["--filter", "/tmp/evil"]],
    [["-F", "evil"]],
    [["--lua-filter=/tmp/evil.lua"]],
    [["-L", "x.lua"]],
    [["--defaults", "d.yaml"]],
    [["-d", "d.yaml"]],
    [["--data-dir=/tmp"]],
    [["--no-check-certificate"]],
    [["--include-in-header", "/etc/passwd"]],
    [["-H", "/etc/passwd"]],
    [["--template=/etc/passwd"]],
    [["--metadata-file", "/etc/passwd"]],
    [["--pdf-engine", "/tmp/evil.sh"]],
    [["--pdf-engine-opt=-shell-escape"]],
    [["--log", "/tmp/out.json"]],
  ])("refuses %j", (args) => {
    const { out, lines } = pandoc(args);
    expect(out).toEqual([]);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^Filtered out incompatible argument for pandoc: /);
  });

  it("tells whether an option is present", () => {
    expect(hasPandocOption(["-s"], "standalone")).toBe(true);
    expect(hasPandocOption(["--toc=true"], "toc")).toBe(true);
    expect(hasPandocOption(["--tocx"], "toc")).toBe(false);
  });
});
