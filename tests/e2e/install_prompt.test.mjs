// The install prompt a conversion shows when its tool is missing, end to
// end: "Add FFmpeg" installs the signed catalogue's copy from the loopback
// vendor host, the prompt resolves without another click, and the run that
// follows uses the installed copy and saves its result; a picture
// conversion offers ImageMagick the same way.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { choose, click, installPrompt, text, windowLog } from "./lib/converter_page.mjs";
import { startVendorHost } from "./lib/vendor_host.mjs";

const BUNDLE = "tools-2026.11.0";

// A tool's archive: "<tool>/bin/<tool>", a script that notes each run
// beside itself and then runs `body`.
function archiveOf(tool, body) {
  const dir = mkdtempSync(join(tmpdir(), "morvane-archive-"));
  try {
    const out = join(dir, `${tool}.tar.gz`);
    execFileSync("python3", ["-c", `
import io, sys, tarfile
tool, body, out = sys.argv[1], sys.argv[2], sys.argv[3]
with tarfile.open(out, "w:gz") as t:
    for d in (tool, tool + "/bin"):
        info = tarfile.TarInfo(d); info.type = tarfile.DIRTYPE; info.mode = 0o755; t.addfile(info)
    data = ('#!/bin/sh\\necho run >> "\${0%/*}/runs.log"\\n' + body + '\\n').encode()
    info = tarfile.TarInfo(tool + "/bin/" + tool); info.size = len(data); info.mode = 0o755
    t.addfile(info, io.BytesIO(data))
`, tool, body, out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}


describe("the install prompt of a conversion", () => {
  let host, session;
  before(async () => {
    host = await startVendorHost();
    // FFmpeg hands over to Debian's; ImageMagick only answers its version query.
    const tools = {};
    for (const [tool, name, body] of [["ffmpeg", "FFmpeg", 'exec /usr/bin/ffmpeg "$@"'],
      ["magick", "ImageMagick", "echo 'Version: ImageMagick 7.1.1-21 Q16-HDRI x86_64'"]]) {
      const archive = archiveOf(tool, body);
      const asset = `${tool}-linux.tar.gz`;
      host.publishRaw("primary", `/right-click/tools/${BUNDLE}/${asset}`, archive);
      tools[tool] = { name, license: "test", homepage: "https://example.invalid/", platforms: { linux_x86_64: {
        version: "7.1", asset, sha256: createHash("sha256").update(archive).digest("hex"), size: archive.length,
        format: "tar.gz", bin: `${tool}/bin/${tool}` } } };
    }
    host.publish("primary", host.info.manifestPath, JSON.stringify({ schema: 1, bundle: BUNDLE, releaseUrl: "", sourcesUrl: "", tools }));
    // No FFmpeg anywhere the program looks: a PATH with only the WebDriver.
    const home = makeHome();
    const bin = join(home.home, "bin");
    mkdirSync(bin);
    const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
    symlinkSync(execFileSync("sh", ["-c", 'command -v "$0"', driver], { encoding: "utf8" }).trim(), join(bin, driver.split("/").pop()));
    home.env.PATH = bin;
    home.env.MORVANE_TEST_KEEP_PATH = "1";
    session = await Session.start({ home, env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig } });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(async () => {
    await session?.close();
    await host?.stop();
  });

  it("installs the missing tool from the prompt and the run goes on with it", async () => {
    const dir = join(session.home.home, "songs");
    mkdirSync(dir);
    const wav = join(dir, "tone.wav");
    execFileSync("/usr/bin/ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", wav]);
    const r = await runExe(["--mrv-open", "--", wav], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("tone.wav"));
    assert.equal(await choose(session, "mp3"), "mp3");
    await click(session, "convert");
    const prompt = () => installPrompt(session);
    const shown = await waitFor("the install prompt", prompt, 30000);
    assert.match(shown, /WAV → MP3 needs FFmpeg/);
    await waitFor("the Add button", () => session.execute(
      `const b = document.querySelector('[data-testid="tool-prompt-add"]'); if (!b || b.disabled) return false; b.click(); return true;`));
    // Installed: the prompt goes by itself and the conversion runs.
    await waitFor("the prompt to go", async () => (await prompt()) === null, 60000);
    await waitFor("the result", () => readdirSync(dir).includes("tone.mp3"), 60000).catch(async (e) => {
      throw new Error(`${e.message}\n${await windowLog(session)}`);
    });
    // The window takes no files until its batch has ended, which on a busy machine is a while after the file is there.
    await waitFor("the batch to end", async () => (await text(session, "convert")) === "Convert", 60000);
    // A sandboxed conversion cannot write beside the tool, so the log counts
    // only the program's own queries of the installed FFmpeg (its version and
    // its pixel formats); the result above is the conversion's own proof.
    const managed = join(session.home.home, ".morvane/ffmpeg/bin");
    assert.ok(readFileSync(join(managed, "runs.log"), "utf8").split("\n").filter(Boolean).length >= 2, "the program queried the installed FFmpeg itself");
    const receipt = JSON.parse(readFileSync(join(session.home.home, ".morvane/receipts/ffmpeg.json"), "utf8"));
    assert.equal(receipt.bin, join(managed, "ffmpeg"));
  });

  it("offers ImageMagick for a picture conversion and resolves once it is installed", async () => {
    const dir = join(session.home.home, "pictures");
    mkdirSync(dir);
    const png = join(dir, "dot.png");
    execFileSync("/usr/bin/ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", png]);
    await session.execute(`document.querySelectorAll('[data-testid="file-row"] button').forEach((b) => b.click())`);
    const r = await runExe(["--mrv-open", "--", png], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("dot.png"));
    assert.equal(await choose(session, "ico"), "ico");
    await click(session, "convert");
    const prompt = () => installPrompt(session);
    assert.match(await waitFor("the install prompt", prompt, 30000), /PNG → ICO needs ImageMagick/);
    await waitFor("the Add button", () => session.execute(
      `const b = document.querySelector('[data-testid="tool-prompt-add"]'); if (!b || b.disabled) return false; b.click(); return true;`));
    await waitFor("the prompt to resolve", async () => (await prompt()) === null, 60000);
    const receipt = JSON.parse(readFileSync(join(session.home.home, ".morvane/receipts/magick.json"), "utf8"));
    assert.equal(receipt.bin, join(session.home.home, ".morvane/magick/bin/magick"));
    const overview = await session.invoke("tools_overview", { refresh: false });
    assert.deepEqual(overview.value.tools.find((t) => t.id === "magick").detected,
      { path: receipt.bin, version: "Version: ImageMagick 7.1.1-21 Q16-HDRI x86_64", source: "bundle" });
  });
});
