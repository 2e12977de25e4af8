// libreoffice_local against the real LibreOffice through the stand-in
// channel: each test has its own TMPDIR and HOME, and every fixture is made
// here, so nothing outlives a test.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { connect } from "node:net";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installTestChannel, type TestChannel } from "../converter/nativeChannel.testkit";
import { beginConversionSession } from "../converter/session";
import { LIBREOFFICE_FOLDER_PREFIX, LIBREOFFICE_MISSING, libreoffice_local } from "./libreoffice";

const saved = { TMPDIR: process.env.TMPDIR, HOME: process.env.HOME, PATH: process.env.PATH };
const restore = (key: keyof typeof saved) => (saved[key] === undefined ? delete process.env[key] : (process.env[key] = saved[key]));

// Fixtures, made once with pandoc and a throw-away LibreOffice profile.
const fixtures = mkdtempSync(join(tmpdir(), "mrv-lo-fixtures-"));
const DOCX = join(fixtures, "Report.final.docx");
const XLSX = join(fixtures, "sheet.xlsx");
const PDF = join(fixtures, "letter.pdf");
const CORRUPT = join(fixtures, "broken.docx");
const CSV_ROWS = "name,count\nalpha,1\nbeta,22\n";

beforeAll(() => {
  const fixtureHome = join(fixtures, "home");
  mkdirSync(fixtureHome);
  const env = { ...process.env, HOME: fixtureHome };
  writeFileSync(join(fixtures, "text.md"), "# Quarterly\n\nHello from the fixture.\n");
  execFileSync("pandoc", [join(fixtures, "text.md"), "-o", DOCX], { env });
  writeFileSync(join(fixtures, "sheet.csv"), CSV_ROWS);
  const soffice = (args: string[]) =>
    execFileSync("soffice", [`-env:UserInstallation=file://${join(fixtures, "profile")}`, "--headless", "--norestore", ...args, "--outdir", fixtures], {
      env,
      stdio: "ignore",
    });
  soffice(["--convert-to", "xlsx", join(fixtures, "sheet.csv")]);
  writeFileSync(join(fixtures, "letter.md"), "Dear reader, this letter came from a PDF.\n");
  execFileSync("pandoc", [join(fixtures, "letter.md"), "-o", join(fixtures, "letter.docx")], { env });
  soffice(["--convert-to", "pdf", join(fixtures, "letter.docx")]);
  // A DOCX whose ZIP is cut short: LibreOffice exits 0 and writes nothing.
  writeFileSync(CORRUPT, readFileSync(DOCX).subarray(0, 3000));
  for (const path of [DOCX, XLSX, PDF, CORRUPT]) expect(existsSync(path)).toBe(true);
}, 120_000);

afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

// A LibreOffice that is killed (a cancel, the stand-in user's own one)
// cannot remove its single-instance socket, which it keeps in /tmp whatever
// TMPDIR says. What a test left there and nothing listens on any more goes.
const PIPE_FOLDER = "/tmp";
const officePipes = () => new Set(readdirSync(PIPE_FOLDER).filter((n) => n.startsWith("OSL_PIPE_")));
const isStale = (path: string) =>
  new Promise<boolean>((resolve) => {
    const socket = connect(path);
    socket.once("connect", () => (socket.destroy(), resolve(false)));
    socket.once("error", (e: NodeJS.ErrnoException) => resolve(e.code === "ECONNREFUSED"));
  });
let pipesBefore = new Set<string>();
beforeEach(() => {
  pipesBefore = officePipes();
});
afterEach(async () => {
  for (const name of officePipes()) {
    const path = join(PIPE_FOLDER, name);
    if (!pipesBefore.has(name) && (await isStale(path))) rmSync(path, { force: true });
  }
});

let channel: TestChannel;
let temp: string;
let home: string;
beforeEach(() => {
  temp = mkdtempSync(join(saved.TMPDIR ?? "/tmp", "mrv-lo-tmp-"));
  home = mkdtempSync(join(saved.TMPDIR ?? "/tmp", "mrv-lo-home-"));
  process.env.TMPDIR = temp;
  process.env.HOME = home;
  channel = installTestChannel();
});
afterEach(() => {
  channel.remove();
  for (const key of ["TMPDIR", "HOME", "PATH"] as const) restore(key);
  rmSync(temp, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});

const pathFile = (path: string) => ({ name: path.split("/").pop()!, path });
const leftFolders = () => readdirSync(temp).filter((name) => name.includes("morvane-libreoffice-profile"));
const toolCalls = () => channel.calls.filter((c) => c.command === "call_local_tool").map((c) => c.args.args as string[]);

/** Wraps the real runner to look at the run's folders while they exist. */
function watchFolders(): { seen: { profile: string; outdir: string; modes: number[]; profileUsed: boolean }[] } {
  const seen: { profile: string; outdir: string; modes: number[]; profileUsed: boolean }[] = [];
  const real = channel.handlers.call_local_tool!;
  channel.handlers.call_local_tool = async (args) => {
    const command = args.args as string[];
    const profile = decodeURIComponent(command[0]!.replace("-env:UserInstallation=file://", ""));
    const outdir = command[command.indexOf("--outdir") + 1]!;
    const modes = [profile, outdir].map((p) => statSync(p).mode & 0o777);
    try {
      return await real(args);
    } finally {
      seen.push({ profile, outdir, modes, profileUsed: existsSync(join(profile, "user")) });
    }
  };
  return { seen };
}

describe("libreoffice_local with the real LibreOffice", () => {
  it("converts a DOCX to PDF in private 0700 folders and leaves only the output", async () => {
    const watch = watchFolders();
    const lines: string[] = [];
    const result = await libreoffice_local(pathFile(DOCX), "pdf", null, (l) => lines.push(l), [], DOCX, null);
    expect(result.filename).toBe("Report.final.pdf");
    expect(readFileSync(result.tempFilePath!).subarray(0, 5).toString()).toBe("%PDF-");
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
    expect(leftFolders()).toEqual([]);
    // The user's own profile is never made or touched.
    expect(existsSync(join(home, ".config/libreoffice"))).toBe(false);

    const [command] = toolCalls();
    const [run] = watch.seen;
    expect(run!.modes).toEqual([0o700, 0o700]);
    expect(run!.profileUsed).toBe(true);
    expect(run!.profile).not.toBe(run!.outdir);
    for (const folder of [run!.profile, run!.outdir]) expect(folder.startsWith(join(temp, LIBREOFFICE_FOLDER_PREFIX))).toBe(true);
    expect(command!.slice(1)).toEqual(["--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf", DOCX, "--outdir", run!.outdir]);
    expect(lines).toContain(`Expected output file will be at: ${run!.outdir}/Report.final.pdf`);
    expect(lines.some((l) => l.startsWith("convert ") && l.includes("writer_pdf_Export"))).toBe(true);
  }, 60_000);

  it("converts an XLSX to comma-separated CSV", async () => {
    const result = await libreoffice_local(pathFile(XLSX), "csv", null, () => {}, [], XLSX, null);
    expect(readFileSync(result.tempFilePath!, "utf8")).toBe(CSV_ROWS);
    expect(toolCalls()[0]).toContain("csv:Text - txt - csv (StarCalc):44,34,76,1,");
    expect(leftFolders()).toEqual([]);
  }, 60_000);

  it("converts a page file's PDF to DOCX with the writer import filter, replacing the user's", async () => {
    const file = new File([readFileSync(PDF)], "letter.pdf", { type: "application/pdf" });
    const lines: string[] = [];
    const result = await libreoffice_local(file, "docx", null, (l) => lines.push(l), ["--infilter=calc_pdf_import"], null, null);
    expect(toolCalls()[0]!.slice(1, 5)).toEqual(["--headless", "--norestore", "--nolockcheck", "--infilter=writer_pdf_import"]);
    expect(lines).toContain("Replacing incompatible LibreOffice input filter calc_pdf_import with writer_pdf_import");
    const documentXml = execFileSync("python3", [
      "-c",
      "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode())",
      result.tempFilePath!,
    ]).toString();
    expect(documentXml).toContain("Dear reader");
    // The input copy went with the folders.
    expect(channel.liveTempFiles()).toEqual([result.tempFilePath]);
    expect(leftFolders()).toEqual([]);
  }, 60_000);

  it("fails a corrupt DOCX with LibreOffice's own line, no install prompt and no output", async () => {
    const given = join(temp, "vessa-temp-given.pdf");
    const attempt = libreoffice_local(pathFile(CORRUPT), "pdf", null, () => {}, [], CORRUPT, null);
    await expect(attempt).rejects.toThrow(new Error("LibreOffice conversion failed: Error: source file could not be loaded"));
    expect(channel.liveTempFiles()).toEqual([]);
    expect(leftFolders()).toEqual([]);
    // A caller-given output is left as it was.
    writeFileSync(given, "keep");
    await expect(libreoffice_local(pathFile(CORRUPT), "pdf", null, () => {}, [], CORRUPT, given)).rejects.toThrow(/^LibreOffice conversion failed: /);
    expect(readFileSync(given, "utf8")).toBe("keep");
    expect(leftFolders()).toEqual([]);
  }, 60_000);

  it("is not handed to a LibreOffice already running on the user's default profile", async () => {
    const running: ChildProcess = spawn("soffice", ["--headless", "--norestore"], { detached: true, stdio: "ignore", env: { ...process.env, HOME: home } });
    try {
      const lock = join(home, ".config/libreoffice/4/.lock");
      for (let i = 0; i < 200 && !existsSync(lock); i++) await new Promise((r) => setTimeout(r, 50));
      expect(existsSync(lock)).toBe(true);
      const watch = watchFolders();
      const result = await libreoffice_local(pathFile(DOCX), "pdf", null, () => {}, [], DOCX, null);
      expect(readFileSync(result.tempFilePath!).subarray(0, 5).toString()).toBe("%PDF-");
      // Our own LibreOffice did the work, in the run's own profile.
      expect(watch.seen[0]!.profileUsed).toBe(true);
      expect(running.exitCode).toBeNull();
      expect(leftFolders()).toEqual([]);
    } finally {
      if (running.pid && running.exitCode === null) {
        const gone = new Promise((r) => running.once("exit", r));
        process.kill(-running.pid, "SIGKILL");
        await gone;
      }
    }
  }, 60_000);

  it("removes its folders after a cancel mid-run", async () => {
    const session = await beginConversionSession(true);
    const run = libreoffice_local(pathFile(DOCX), "pdf", null, () => {}, [], DOCX, null);
    while (channel.liveChildren() === 0) await new Promise((r) => setTimeout(r, 10));
    expect(leftFolders()).toHaveLength(2);
    await session.cancel();
    await expect(run).rejects.toThrow("LibreOffice conversion failed: Conversion cancelled");
    await session.finish();
    expect(channel.liveChildren()).toBe(0);
    expect(channel.liveTempFiles()).toEqual([]);
    expect(leftFolders()).toEqual([]);
  }, 60_000);

  it("asks for an install only when soffice cannot be started", async () => {
    process.env.PATH = join(home, "no-tools");
    const lines: string[] = [];
    await expect(libreoffice_local(pathFile(DOCX), "pdf", null, (l) => lines.push(l), [], DOCX, null)).rejects.toThrow(
      new Error(LIBREOFFICE_MISSING),
    );
    expect(lines.some((l) => l.startsWith("Error calling libreoffice: Could not start soffice"))).toBe(true);
    expect(channel.liveTempFiles()).toEqual([]);
    expect(leftFolders()).toEqual([]);
  });
});
