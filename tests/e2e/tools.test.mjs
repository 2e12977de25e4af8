// The tool manager from a page: the tools overview against the loopback
// vendor host (the signed catalogue's offer beside what detection found,
// with each tool's source and update flag), conversions running the copy it
// found, and a saved location that broke replaced with a notice in the log.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";
import { pickToolLocation } from "./lib/tool_location.mjs";
import { startVendorHost } from "./lib/vendor_host.mjs";

const IDENTIFIER = "co.morvane.converter";
const dataDir = (home) => join(home.env.XDG_DATA_HOME, IDENTIFIER);
const readSettings = (home) => JSON.parse(readFileSync(join(dataDir(home), "settings.json"), "utf8"));

async function pageReady(session) {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  await session.execute(
    `window.__events = [];
     for (const name of ["ffmpeg-log", "tools://changed", "tools://detection-progress", "tools://catalogue-changed"])
       window.__VESSA_INTERNALS__.listen(name, (e) => window.__events.push([name, e.payload]));`,
  );
}

const DIGEST = "ab".repeat(32);

function catalogue(bundle) {
  const asset = { version: "7.1", asset: "ffmpeg-7.1-linux.tar.gz", sha256: DIGEST, size: 45678901, format: "tar.gz",
    bin: "ffmpeg/bin/ffmpeg", origin: "test build" };
  return JSON.stringify({
    schema: 1, bundle, releaseUrl: "https://example.invalid/release", sourcesUrl: "https://example.invalid/sources",
    tools: {
      ffmpeg: { name: "FFmpeg", license: "LGPL", homepage: "https://example.invalid/ffmpeg", verifyArgs: ["-version"],
        notes: "", severity: "", platforms: { linux_x86_64: asset } },
      pandoc: { name: "Pandoc", license: "GPL", homepage: "https://example.invalid/pandoc", verifyArgs: [],
        notes: "Only for other systems.", severity: "info", platforms: {} },
    },
  });
}

function receipt(home, digest) {
  const dir = join(home.home, ".morvane", "receipts");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "ffmpeg.json"), JSON.stringify({ tool: "ffmpeg", version: "7.0", bundle: "tools-2026.11.0",
    asset: "ffmpeg-7.0-linux.tar.gz", sha256: digest, bin: join(home.home, ".morvane/ffmpeg/bin/ffmpeg"),
    installedAt: "2026-12-01T10:00:00+00:00" }, null, 2));
}

describe("the tools overview from a page", () => {
  let host;
  let session;
  const home = makeHome();
  before(async () => {
    host = await startVendorHost();
    host.publish("primary", host.info.manifestPath, catalogue("tools-2026.12.1"));
    // Our own copy: a wrapper around Debian's FFmpeg that says so after its
    // output (a tool writes only its run's folder, so no record on disk).
    const bin = join(home.home, ".morvane", "ffmpeg", "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, "ffmpeg"), `#!/bin/sh\n/usr/bin/ffmpeg "$@"\nrc=$?\necho "the managed copy ran"\nexit $rc\n`);
    chmodSync(join(bin, "ffmpeg"), 0o755);
    receipt(home, "cd".repeat(32));
    session = await Session.start({ home, env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig } });
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  });
  after(async () => {
    await session?.close();
    await host?.stop();
  });

  it("shows the catalogue with each tool's source and update flag", async () => {
    const answer = await session.invoke("tools_overview", { refresh: false });
    assert.equal(answer.ok, true, answer.error);
    const overview = answer.value;
    assert.equal(overview.platform, "linux_x86_64");
    assert.equal(overview.bundle, "tools-2026.12.1");
    assert.equal(overview.bundleError, null);
    assert.equal(overview.releaseUrl, "https://example.invalid/release");
    assert.deepEqual(overview.tools.map((t) => t.id), ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"]);
    const [ffmpeg, , pandoc] = overview.tools;
    assert.equal(ffmpeg.installed, true);
    assert.equal(ffmpeg.detected.source, "bundle");
    assert.equal(ffmpeg.detected.path, join(home.home, ".morvane/ffmpeg/bin/ffmpeg"));
    assert.match(ffmpeg.detected.version, /^ffmpeg version /);
    assert.equal(ffmpeg.bundleVersion, "7.1");
    assert.equal(ffmpeg.downloadSize, 45678901);
    assert.equal(ffmpeg.installable, true);
    assert.equal(ffmpeg.updateAvailable, true, "the receipt's digest differs from the catalogue's");
    assert.equal(pandoc.installable, false);
    assert.equal(pandoc.notes, "Only for other systems.");
    assert.equal(overview.install.running, false);

    // The same digest as the catalogue: nothing to update.
    receipt(home, DIGEST);
    const again = await session.invoke("tools_overview", { refresh: false });
    assert.equal(again.value.tools[0].updateAvailable, false);
    const ids = await session.invoke("installed_tools", { refresh: false });
    assert.ok(ids.value.includes("ffmpeg"), JSON.stringify(ids));
  });

  it("runs the copy it found for a conversion", async () => {
    const answer = await session.invoke("call_local_tool", { tool: "ffmpeg", args: ["-hide_banner", "-version"], manualToolPath: "" });
    assert.equal(answer.ok, true, answer.error);
    assert.match(answer.value, /^ffmpeg version [\s\S]*\nthe managed copy ran\n?$/);
  });

  it("keeps the catalogue it knows when a forced refresh fails", async () => {
    // A forced refresh with a catalogue in memory keeps it.
    host.setRules({ primary: { "*": { status: 503 } }, fallback: { "*": { status: 404 } } });
    const forced = await session.invoke("tools_overview", { refresh: true });
    assert.equal(forced.ok, true, forced.error);
    assert.equal(forced.value.bundle, "tools-2026.12.1");
  });
});

describe("a saved tool location that broke", () => {
  let session;
  const home = makeHome();
  const gone = join(home.home, "old-tools", "ffmpeg");
  before(async () => {
    session = await Session.start({ home });
    await pageReady(session);
    // Picked in the chooser while it worked, then removed.
    mkdirSync(join(home.home, "old-tools"));
    writeFileSync(gone, "#!/bin/sh\necho 'ffmpeg version 4.4 old copy'\n");
    chmodSync(gone, 0o755);
    const picked = await pickToolLocation(session, "ffmpeg", gone);
    assert.equal(picked.ok, true, picked.error);
    unlinkSync(gone);
    await session.execute("window.__events = []");
  });
  after(() => session?.close());

  it("runs the found FFmpeg, says so on the log and clears the saved location", async () => {
    const answer = await session.invoke("call_local_tool", {
      tool: "ffmpeg",
      args: ["-hide_banner", "-version"],
      // The page only says that a location is saved; which one comes from the store.
      manualToolPath: "/usr/bin/whatever-the-page-says",
    });
    assert.equal(answer.ok, true, answer.error);
    assert.match(answer.value, /^ffmpeg version /);
    const events = await waitFor("the notice and the change", async () => {
      const got = await session.execute("return window.__events");
      const noticed = got.some(([name, line]) => name === "ffmpeg-log" && String(line).startsWith("The saved "));
      return noticed && got.some(([name]) => name === "tools://changed") && got;
    });
    const notice = events.find(([name, line]) => name === "ffmpeg-log" && line.startsWith("The saved "));
    assert.ok(notice, JSON.stringify(events));
    assert.match(notice[1], new RegExp(`^The saved FFmpeg location can no longer be used: ${gone}: .+\\. Using ffmpeg instead\\.$`));
    assert.deepEqual(readSettings(home).ffmpeg_install_location, { value: false });

    // Cleared: the next run has nothing to check and says nothing.
    await session.execute("window.__events = []");
    const again = await session.invoke("call_local_tool", { tool: "ffmpeg", args: ["-hide_banner", "-version"], manualToolPath: "x" });
    assert.equal(again.ok, true, again.error);
    const later = await session.execute("return window.__events");
    assert.ok(!later.some(([, line]) => typeof line === "string" && line.startsWith("The saved ")), JSON.stringify(later));
  });
});
