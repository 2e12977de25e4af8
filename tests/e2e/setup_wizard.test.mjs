// A first run end to end against the loopback vendor host: the setup window
// the main window opens, "Set up" installing every missing tool the signed
// catalogue offers with progress, the window-size step, and Done recording
// the version and bringing the main window back. The archives are built
// here: small programs that answer their tool's version query.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor, windowLabels } from "./lib/driver.mjs";
import { startVendorHost } from "./lib/vendor_host.mjs";

const BUNDLE = "tools-2026.11.0";
// Where each tool's program lies in its archive, and the line it answers.
const PROGRAMS = {
  magick: ["magick/bin/magick", "Version: ImageMagick 7.1.1-21 Q16-HDRI x86_64"],
  pandoc: ["pandoc/bin/pandoc", "pandoc 3.1.9"],
  libreoffice: ["libreoffice/program/soffice", "LibreOffice 7.6.4.1 e19e193f88cd6c0525a17fb7a176ed8e6a3e2aa1"],
  tex: ["tex/bin/x86_64-linux/pdflatex", "pdfTeX 3.141592653-2.6-1.40.25 (TeX Live 2023)"],
};

function archiveOf(tool) {
  const dir = mkdtempSync(join(tmpdir(), "morvane-archive-"));
  try {
    const out = join(dir, `${tool}.tar.gz`);
    const [bin, line] = PROGRAMS[tool];
    execFileSync("python3", ["-c", `
import io, os, sys, tarfile
bin, line, out = sys.argv[1], sys.argv[2], sys.argv[3]
with tarfile.open(out, "w:gz") as t:
    parts = bin.split("/")
    for i in range(1, len(parts)):
        info = tarfile.TarInfo("/".join(parts[:i])); info.type = tarfile.DIRTYPE; info.mode = 0o755; t.addfile(info)
    data = ("#!/bin/sh\\necho '" + line + "'\\n").encode()
    info = tarfile.TarInfo(bin); info.size = len(data); info.mode = 0o755
    t.addfile(info, io.BytesIO(data))
`, bin, line, out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pageText = (session) => session.execute("return document.body.innerText");

describe("a first run of the setup wizard", () => {
  let host, session;
  const home = makeHome({ firstRun: true });
  before(async () => {
    host = await startVendorHost();
    const tools = {};
    for (const tool of Object.keys(PROGRAMS)) {
      const archive = archiveOf(tool);
      const asset = `${tool}-linux.tar.gz`;
      tools[tool] = { name: tool, license: "test", homepage: "https://example.invalid/", platforms: { linux_x86_64: {
        version: "1.0", asset, sha256: createHash("sha256").update(archive).digest("hex"), size: archive.length,
        format: "tar.gz", bin: PROGRAMS[tool][0] } } };
      host.publishRaw("primary", `/right-click/tools/${BUNDLE}/${asset}`, archive);
    }
    host.publish("primary", host.info.manifestPath, JSON.stringify({ schema: 1, bundle: BUNDLE, releaseUrl: "", sourcesUrl: "", tools }));
    // Debian's FFmpeg is on PATH; nothing else is (Debian's ImageMagick,
    // Pandoc and LibreOffice may be installed beside it in /usr/bin).
    const bin = join(home.home, "bin");
    mkdirSync(bin);
    const which = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" }).stdout.trim();
    const driver = process.env.WEBKIT_WEBDRIVER ?? "WebKitWebDriver";
    symlinkSync(which(driver), join(bin, driver.split("/").pop()));
    symlinkSync(which("ffmpeg"), join(bin, "ffmpeg"));
    home.env.PATH = bin;
    session = await Session.start({ home, env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig, MORVANE_TEST_KEEP_PATH: "1" } });
  });
  after(async () => {
    await session?.close();
    await host?.stop();
  });

  it("installs what is missing, picks a window size and records the version", async () => {
    await session.switchToLabel("tool-setup");
    await waitFor("the plan", async () => (await pageText(session)).includes("We’ll install any conversion tools you’re missing."), 60000);
    await waitFor("the Set up button", () => session.execute(
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Set up"));
       if (!b || b.disabled) return false; b.click(); return true;`));
    await waitFor("the progress step", async () => (await pageText(session)).includes("Getting things ready"));
    await waitFor("the size step", async () => (await pageText(session)).includes("You’re ready"), 90000);

    const home_ = session.home.home;
    for (const [tool, [bin]] of Object.entries(PROGRAMS)) {
      const receipt = JSON.parse(readFileSync(join(home_, ".morvane/receipts", `${tool}.json`), "utf8"));
      assert.equal(receipt.bin, join(home_, ".morvane", bin), tool);
    }
    const overview = await session.invoke("tools_overview", { refresh: false });
    assert.deepEqual(overview.value.tools.map((t) => [t.id, t.installed, t.detected?.source]), [
      ["ffmpeg", true, "system"], ["magick", true, "bundle"], ["pandoc", true, "bundle"],
      ["libreoffice", true, "bundle"], ["tex", true, "bundle"],
    ]);

    // "Wide" previews the original size; Done keeps it, records the version and brings main back.
    // The remembered size is read first; a click while the first preview is
    // placed is sometimes lost, so it is repeated as a user would.
    await waitFor("the first preview", () => session.execute(`return document.querySelector('input[value="small-square"]').checked`));
    await waitFor("the preview", () => session.execute(
      `const i = document.querySelector('input[value="original"]'); if (!i.checked) i.click(); return i.checked;`), 30000);
    await session.execute(
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Done");
       setTimeout(() => b.click(), 300); return true;`);
    await waitFor("setup to go", async () => !(await windowLabels(session)).includes("tool-setup"), 30000);
    await session.switchToLabel("main");
    await waitFor("main to show", async () => (await session.execute("return document.visibilityState")) === "visible");
    const settings = JSON.parse(readFileSync(join(home.dataDir, "settings.json"), "utf8"));
    assert.deepEqual(settings.tool_setup_completed_versions, { value: ["2.1.2"] });
    const windowState = join(home.dataDir, "window-state.json");
    assert.ok(existsSync(windowState));
    assert.match(readFileSync(windowState, "utf8"), /original/);
  });
});
