// Installing a tool from a real window: install_tools over the channel, the
// run's events reaching the page in order, a second request refused while
// the run lasts, and the installed program with its receipt in the private
// home. The vendor is the loopback host; the archive is built here with
// python3's tarfile and holds an ffmpeg that runs Debian's own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { Session, waitFor, windowLabels } from "./lib/driver.mjs";
import { startVendorHost } from "./lib/vendor_host.mjs";

const BUNDLE = "tools-2026.11.0";
const ASSET = "ffmpeg-7.1-linux.tar.gz";

function ffmpegArchive() {
  const dir = mkdtempSync(join(tmpdir(), "morvane-archive-"));
  try {
    const out = join(dir, ASSET);
    execFileSync("python3", ["-c", `
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as t:
    for d in ("ffmpeg", "ffmpeg/bin"):
        info = tarfile.TarInfo(d); info.type = tarfile.DIRTYPE; info.mode = 0o755; t.addfile(info)
    data = b'#!/bin/sh\\nexec /usr/bin/ffmpeg "$@"\\n'
    info = tarfile.TarInfo("ffmpeg/bin/ffmpeg"); info.size = len(data); info.mode = 0o755
    t.addfile(info, io.BytesIO(data))
`, out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("installing tools from a window", () => {
  let session, host;
  afterEach(async () => {
    await session?.close();
    await host?.stop();
  });

  it("runs install_tools, sends its events in order and refuses a second run meanwhile", async () => {
    host = await startVendorHost();
    const archive = ffmpegArchive();
    const catalogue = JSON.stringify({
      schema: 1, bundle: BUNDLE, releaseUrl: "https://example.invalid/r", sourcesUrl: "https://example.invalid/s",
      tools: { ffmpeg: { name: "FFmpeg", license: "test", homepage: "https://example.invalid/", platforms: {
        linux_x86_64: { version: "7.1", asset: ASSET, sha256: createHash("sha256").update(archive).digest("hex"),
          size: archive.length, format: "tar.gz", bin: "ffmpeg/bin/ffmpeg" } } } },
    });
    host.publish("primary", host.info.manifestPath, catalogue);
    const archivePath = `${host.info.fallbackBasePath}/${BUNDLE}/${ASSET}`;
    host.publishRaw("fallback", archivePath, archive);
    // Held back long enough for a second request to meet the run.
    host.setRules({ fallback: { [archivePath]: { delayMs: 1500 } } });

    session = await Session.start({ env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig } });
    await session.switchToLabel("main");
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    await session.execute(`
      window.__seen = [];
      for (const name of ["tools://install-progress", "tools://install-finished", "tools://changed"])
        window.__VESSA_INTERNALS__.listen(name, (e) => window.__seen.push([e.event, e.payload]));`);

    assert.deepEqual(await session.invoke("install_tools", { tools: ["ffmpeg", "not-a-tool", "ffmpeg"] }),
      { ok: true, value: null });
    assert.deepEqual(await session.invoke("install_tools", { tools: ["pandoc"] }),
      { ok: false, error: "Tools are already being installed", type: "string" });

    const seen = await waitFor("the run to finish", async () => {
      const s = await session.execute("return window.__seen");
      return s.some(([name]) => name === "tools://changed") ? s : null;
    }, 60000);
    const [finished, changed] = seen.slice(-2);
    assert.equal(finished[0], "tools://install-finished");
    assert.deepEqual(changed, ["tools://changed", null]);
    assert.equal(finished[1].running, false);
    assert.deepEqual(finished[1].queue, ["ffmpeg"]);
    assert.deepEqual(finished[1].completed, ["ffmpeg"]);
    assert.deepEqual(finished[1].failed, []);
    assert.equal(finished[1].overallPercent, 100);

    const progress = seen.filter(([name]) => name === "tools://install-progress").map(([, p]) => p);
    const phases = progress.map((p) => p.phase).filter((p, i, all) => i === 0 || all[i - 1] !== p);
    assert.deepEqual(phases, ["downloading", "verifying", "installing", "checking", "done"]);
    assert.deepEqual(Object.keys(progress[0]).sort(),
      ["index", "message", "overallPercent", "phase", "received", "size", "tool", "total"]);
    assert.deepEqual(progress[0], {
      tool: "ffmpeg", index: 0, total: 1, phase: "downloading", received: 0, size: archive.length, message: "",
      overallPercent: 0,
    });
    assert.deepEqual(progress.at(-1), {
      tool: "ffmpeg", index: 0, total: 1, phase: "done", received: 0, size: 0, message: "", overallPercent: 99,
    });

    const home = session.home.home;
    const program = join(home, ".morvane/ffmpeg/bin/ffmpeg");
    assert.ok(statSync(program).mode & 0o100, "the program is executable");
    const receipt = JSON.parse(readFileSync(join(home, ".morvane/receipts/ffmpeg.json"), "utf8"));
    assert.equal(receipt.bin, program);
    assert.equal(receipt.version, "7.1");
    assert.deepEqual(readdirSync(join(home, ".morvane/.downloads")), [], "no .partial file is left");
    assert.deepEqual(readdirSync(join(home, ".morvane")).filter((n) => n.startsWith(".staging-") || n.includes("-previous-")),
      [], "no staging or previous folder is left");
  });

  it("keeps the setup window open when it is closed during an install, and cancels the run", async () => {
    host = await startVendorHost();
    const archive = ffmpegArchive();
    const asset = (tool) => ({ version: "1", asset: `${tool}-linux.tar.gz`, sha256: createHash("sha256").update(archive).digest("hex"),
      size: archive.length, format: "tar.gz", bin: `${tool}/bin/${tool}` });
    host.publish("primary", host.info.manifestPath, JSON.stringify({
      schema: 1, bundle: BUNDLE, releaseUrl: "", sourcesUrl: "",
      tools: Object.fromEntries(["ffmpeg", "pandoc"].map((t) => [t, { name: t, license: "", homepage: "",
        platforms: { linux_x86_64: asset(t) } }])),
    }));
    // No archive beside the catalogue, and the fallback never starts answering.
    host.setRules({ fallback: { "*": { hang: true } } });

    session = await Session.start({ env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig } });
    await session.switchToLabel("main");
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    assert.deepEqual(await session.invoke("open_tool_setup", { firstRun: false, autoInstall: false }), { ok: true, value: null });
    await session.switchToLabel("tool-setup");
    await session.execute(`
      window.__finished = null;
      window.__VESSA_INTERNALS__.listen("tools://install-finished", (e) => (window.__finished = e.payload));`);
    assert.deepEqual(await session.invoke("install_tools", { tools: ["pandoc", "ffmpeg"] }), { ok: true, value: null });
    await waitFor("the download to start", () => host.requests().some((r) => r.server === "fallback" && r.path.endsWith(".tar.gz")));

    // A close asked of the window while the run lasts is a cancel.
    assert.deepEqual(await session.invoke("test_close_window", { label: "tool-setup" }), { ok: true, value: null });
    const finished = await waitFor("the run to end", () => session.execute("return window.__finished"), 30000);
    assert.equal(finished.running, false);
    assert.deepEqual(finished.completed, []);
    assert.deepEqual(finished.failed, [{ tool: "ffmpeg", error: "cancelled" }, { tool: "pandoc", error: "cancelled" }]);
    assert.equal(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"), "tool-setup");
    assert.deepEqual(readdirSync(join(session.home.home, ".morvane/.downloads")), [], "no .partial file is left");

    // Once the run is over, closing works (asked from a timer: the window goes with the answer).
    await session.execute("setTimeout(() => window.__VESSA_INTERNALS__.invoke('test_close_window', { label: 'tool-setup' }), 50); return null");
    await session.switchToLabel("main");
    await waitFor("setup to go", async () => !(await windowLabels(session)).includes("tool-setup"));
  });
});
