// Every way of writing an option the whitelist refuses: with one, two or
// three dashes, with its value apart or after "=", with a stream specifier.
// None may reach the tool, its value may not stay behind as a stray
// argument, and the accepted option after it still arrives.
import { describe, expect, it } from "vitest";
import { filterArgsForTool, filterPandocArgs, hasPandocOption, type ArgFilterTool } from "./argumentWhitelists";

const VALUE = "/home/someone/.config/autostart/x.desktop";
const ENGINE = "/tmp/evil.sh";

const spellings = (name: string, extra: string[][] = []): string[][] => [
  [`-${name}`, VALUE],
  [`--${name}`, VALUE],
  [`---${name}`, VALUE],
  [`-${name}=${VALUE}`],
  [`--${name}=${VALUE}`],
  [`-${name}=`],
  ...extra,
];

// Options that read or write files the arguments name, open sockets or run
// programs, per tool, with an accepted option that must survive after them.
const REFUSED: { tool: ArgFilterTool; names: string[]; after: string[]; streamSpecifiers?: boolean }[] = [
  {
    tool: "ffmpeg",
    names: ["filter_script", "filter_complex_script", "attach", "dump_attachment", "vstats_file", "passlogfile", "progress", "sdp_file", "report", "init_hw_device"],
    after: ["-an"],
    streamSpecifiers: true,
  },
  { tool: "imagemagick", names: ["write", "read", "profile", "texture", "font", "script"], after: ["-strip"] },
  {
    tool: "pandoc",
    names: ["filter", "lua-filter", "defaults", "data-dir", "template", "metadata-file", "include-in-header", "include-before-body", "include-after-body", "log", "extract-media", "resource-path", "reference-doc", "css", "abbreviations", "syntax-definition", "request-header", "no-check-certificate"],
    after: ["--toc"],
  },
  { tool: "libreoffice", names: ["accept", "pidfile", "env:UserInstallation", "print-to-file", "pt", "cat"], after: ["--headless"] },
];

const cases = REFUSED.flatMap(({ tool, names, after, streamSpecifiers }) =>
  names.flatMap((name) =>
    spellings(name, streamSpecifiers ? [[`-${name}:v`, VALUE], [`-${name}:a:0`, VALUE], [`-${name}:0=${VALUE}`]] : []).map(
      (args) => [tool, args, after] as const,
    ),
  ),
);

describe("refused options in every spelling", () => {
  it.each(cases)("%s drops %j", (tool, args, after) => {
    const lines: string[] = [];
    const out = filterArgsForTool([...args, ...after], tool, (line) => lines.push(line));
    expect(out).toEqual(after);
    expect(lines).toEqual([expect.stringMatching(new RegExp(`^Filtered out incompatible argument for ${tool}: -`))]);
  });

  // The Pandoc driver's own filter rewrites single-dash long options first;
  // the refused ones must not come out of that rewrite either.
  it.each(cases.filter(([tool]) => tool === "pandoc"))("the pandoc driver drops %j", (_tool, args, after) => {
    expect(filterPandocArgs([...args, ...after])).toEqual(after);
  });

  // Short options whose letter is refused, also with the value attached, and
  // the case of an accepted letter (-C is citeproc, -c is a style sheet).
  it.each([
    [["-F", "x"]],
    [["-Fx"]],
    [["-L", "x.lua"]],
    [["-Lx.lua"]],
    [["-d", "d.yaml"]],
    [["-H", VALUE]],
    [["-B", VALUE]],
    [["-A", VALUE]],
    [["-c", "x.css"]],
    [["-sF", "x"]],
    [["-o/etc/x"]],
  ])("the pandoc driver drops the short form %j", (args) => {
    expect(filterPandocArgs([...args, "--toc"])).toEqual(["--toc"]);
  });
});

describe("values checked after the whitelist", () => {
  it.each([
    [["--pdf-engine", ENGINE]],
    [["--pdf-engine=" + ENGINE]],
    [["-pdf-engine", ENGINE]],
    [["-pdf-engine=" + ENGINE]],
    [["--pdf-engine=./xelatex"]],
    [["--pdf-engine", "xelatex2"]],
  ])("a PDF engine that is not an engine's name is dropped: %j", (args) => {
    expect(filterPandocArgs([...args, "--toc"])).toEqual(["--toc"]);
  });

  it.each([
    [["--pdf-engine", "xelatex"], ["--pdf-engine", "xelatex"]],
    [["-pdf-engine=typst"], ["--pdf-engine=typst"]],
  ])("an engine's name passes: %j", (args, expected) => {
    expect(filterPandocArgs(args)).toEqual(expected);
  });
});

// An option whose value may begin with "-" does not take an accepted option
// written another way (two dashes, "=") for its value: that option is
// rewritten as usual.
describe("spellings after an option with a dash value", () => {
  it.each([
    [["-fflags", "--crf", "20"], ["-fflags", "-crf", "20"]],
    [["-map_metadata", "-crf=20"], ["-map_metadata", "-crf", "20"]],
    [["-gifflags", "--c:v:0", "gif"], ["-gifflags", "-c:v:0", "gif"]],
    [["-fflags", "-genpts"], ["-fflags", "-genpts"]],
    [["-map", "-1"], ["-map", "-1"]],
  ])("%j becomes %j", (args, expected) => expect(filterArgsForTool(args, "ffmpeg")).toEqual(expected));
});

describe("which spellings count as a Pandoc option being present", () => {
  it.each<[string[], string, boolean]>([
    [["--toc"], "toc", true],
    [["--toc=true"], "toc", true],
    [["--from=gfm", "--toc"], "toc", true],
    [["--toc", "--from=gfm"], "toc", true],
    [["-toc"], "toc", false],
    [["--tocx"], "toc", false],
    [["--toc-depth=2"], "toc", false],
    [["toc"], "toc", false],
    [[], "toc", false],
    [["-s"], "standalone", true],
    [["--standalone"], "standalone", true],
    [["-s"], "toc", false],
    [["-S"], "standalone", false],
  ])("%j has %s: %s", (args, name, present) => expect(hasPandocOption(args, name)).toBe(present));
});

// Spellings that once slipped through: three dashes before a Pandoc engine
// path, ImageMagick's "+option" form taken for a value, and a bare
// --pdf-engine that took the next option for its value.
describe("spellings that slipped through", () => {
  it.each([[["---pdf-engine", ENGINE]], [["---pdf-engine=" + ENGINE]]])("a three-dash PDF engine path %j", (args) => {
    expect(filterPandocArgs([...args, "--toc"])).toEqual(["--toc"]);
  });

  it("a bare --pdf-engine keeps the option after it", () => {
    expect(filterPandocArgs(["--pdf-engine", "--toc"])).toEqual(["--toc"]);
  });

  it.each([[["+write", VALUE]], [["+profile", VALUE]], [["+font", VALUE]]])("ImageMagick's plus form %j", (args) => {
    expect(filterArgsForTool([...args, "-strip"], "imagemagick")).toEqual(["-strip"]);
  });

  it("keeps a geometry that starts with a plus as a value", () => {
    expect(filterArgsForTool(["-extent", "100x100+10+10", "-gravity", "center"], "imagemagick")).toEqual([
      "-extent",
      "100x100+10+10",
      "-gravity",
      "center",
    ]);
    expect(filterArgsForTool(["-strip", "+write", VALUE], "imagemagick")).toEqual(["-strip"]);
  });
});
