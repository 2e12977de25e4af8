// Updates end to end: the main window's start-up check finds a signed update
// on the loopback host and opens the update window, which shows the slow
// download as "D / T MB" and cannot be closed meanwhile; the stand-in program
// file is then replaced and the restarted program leaves its marker.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { EXE, makeHome, Session, waitFor, windowLabels } from "./lib/driver.mjs";
import { openSettings, openSettingsGroup } from "./lib/converter_page.mjs";
import { startVendorHost } from "./lib/vendor_host.mjs";

const ENDPOINT = "/api/desktop/update";
const PACKAGE = "/releases/Morvane-2.2.0.AppImage";

/** A minisign key pair made now, and a signer for files with a trusted comment. */
function minisignKey(folder) {
  const pub = join(folder, "key.pub");
  const sec = join(folder, "key.sec");
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    configured: Buffer.from(readFileSync(pub)).toString("base64"),
    sign(bytes, trusted) {
      const file = join(folder, "package");
      writeFileSync(file, bytes);
      execFileSync("minisign", ["-S", "-s", sec, "-m", file, "-x", `${file}.minisig`, "-t", trusted], { stdio: "ignore" });
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

/** Running copies of the program whose HOME is this folder. */
function programsIn(home) {
  return readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === EXE && readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
      } catch {
        return false;
      }
    });
}

const text = (session, testId) =>
  session.execute(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);

test("a signed update downloads with its progress, replaces the program file and restarts", async () => {
  const host = await startVendorHost();
  const home = makeHome();
  let session;
  try {
    const keys = join(home.home, "keys");
    const apps = join(home.home, "Applications");
    mkdirSync(keys);
    mkdirSync(apps);
    const program = join(apps, "Morvane.AppImage");
    const marker = join(home.home, "restarted");
    writeFileSync(program, "#!/bin/sh\necho old program\n");
    chmodSync(program, 0o755);
    // About 6 MB in 64 KiB pieces, 50 ms apart: several seconds of download.
    const bytes = Buffer.from(`#!/bin/sh\necho "$XDG_CACHE_HOME" > '${marker}'\nexit 0\n#${"x".repeat(6 * 1048576)}\n`);
    const key = minisignKey(keys);
    host.publishRaw("primary", PACKAGE, bytes);
    host.publishRaw(
      "primary",
      ENDPOINT,
      JSON.stringify({
        version: "2.2.0",
        notes: "Faster exports.\n<b>Plain text</b>",
        pub_date: "2026-12-01T00:00:00Z",
        url: host.url("primary", PACKAGE),
        signature: key.sign(bytes, "version:2.2.0"),
      }),
    );
    host.setRules({ primary: { [PACKAGE]: { pieceDelayMs: 50 } } });
    const config = join(home.home, "updater.json");
    writeFileSync(
      config,
      JSON.stringify({
        endpoint: host.url("primary", `${ENDPOINT}?target={{target}}&arch={{arch}}&current={{current_version}}`),
        publicKey: key.configured,
        caFile: host.info.caFile,
      }),
    );

    session = await Session.start({ home, env: { MORVANE_TEST_UPDATER: config, APPIMAGE: program } });
    // The start-up check found it: the update window opens by itself.
    await session.switchToLabel("update");
    await waitFor("the offer", async () => (await text(session, "update-notes")) !== null);
    assert.equal(await text(session, "update-notes"), "Faster exports.\n<b>Plain text</b>");
    const asked = host.requests().filter((r) => r.path === ENDPOINT);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].query, "target=linux&arch=x86_64&current=2.1.2");

    await session.execute(
      "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Update & restart').click()",
    );
    const total = (bytes.length / 1048576).toFixed(1);
    const shown = await waitFor("the progress text", async () => {
      const t = await text(session, "update-progress");
      return t && new RegExp(`^\\d+\\.\\d / ${total.replace(".", "\\.")} MB$`).test(t) && !t.startsWith(total) ? t : false;
    });
    assert.match(shown, / MB$/);
    // Downloading: the window refuses to close.
    await session.invoke("plugin:window|close", {});
    assert.equal(await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label"), "update");

    await waitFor("the restarted program", () => existsSync(marker) && readFileSync(marker, "utf8").length > 0, 60000);
    assert.deepEqual(readFileSync(program), bytes);
    assert.equal(statSync(program).mode & 0o7777, 0o755);
    // Started with the cache folder the program itself was given.
    assert.equal(readFileSync(marker, "utf8"), `${home.env.XDG_CACHE_HOME}\n`);
    // The old program ended, nothing of the download is left beside the new one.
    await waitFor("the old program to end", () => programsIn(home.home).length === 0, 20000);
    assert.deepEqual(readdirSync(apps), ["Morvane.AppImage"]);
  } finally {
    if (session) await session.close();
    else home.remove();
    await host.stop();
  }
});

test("opened by hand, the update window forces a check past the throttle and closes when up to date", async () => {
  const host = await startVendorHost();
  const home = makeHome();
  let session;
  try {
    const keys = join(home.home, "keys");
    mkdirSync(keys);
    host.setRules({ primary: { [ENDPOINT]: { status: 204 } } });
    const config = join(home.home, "updater.json");
    writeFileSync(
      config,
      JSON.stringify({
        endpoint: host.url("primary", `${ENDPOINT}?target={{target}}&arch={{arch}}&current={{current_version}}`),
        publicKey: minisignKey(keys).configured,
        caFile: host.info.caFile,
      }),
    );
    session = await Session.start({ home, env: { MORVANE_TEST_UPDATER: config } });
    await session.switchToLabel("main");
    // The start-up check asked once and found nothing: no window of its own.
    await waitFor("the start-up check", () => host.requests().filter((r) => r.path === ENDPOINT).length === 1);
    await session.execute(
      `window.__closed = 0;
       window.__VESSA_INTERNALS__.listen("update-window://closed", () => window.__closed++);`,
    );
    // "Check for Updates" in the settings window.
    await openSettings(session);
    assert.equal(await openSettingsGroup(session, "application"), true);
    await session.execute("[...document.querySelectorAll('[data-settings-group=\"application\"] button')].find((b) => b.textContent === 'Check for Updates').click()");
    // Within the hour an unforced check would be skipped; this one asks again.
    await waitFor("the forced check", () => host.requests().filter((r) => r.path === ENDPOINT).length === 2);
    await session.switchToLabel("update");
    await waitFor("up to date", async () => (await session.execute("return document.querySelector('h1')?.textContent")) === "You\u2019re up to date");
    assert.equal(await session.execute("return document.querySelector('[data-testid=update-window] p')?.textContent"), "Morvane 2.1.2");
    const buttons = await session.execute("return [...document.querySelectorAll('button')].map((b) => b.textContent)");
    assert.deepEqual(buttons, ["Done"]);
    const stored = JSON.parse(readFileSync(join(home.dataDir, "store.json"), "utf8"));
    assert.ok(Number.isInteger(stored.desktop_update_last_attempt) && Number.isInteger(stored.desktop_update_last_success));

    // Pressed after the script returns: the answer would go down with the window.
    await session.execute("setTimeout(() => document.querySelector('button').click(), 50); return null");
    await session.switchToLabel("main");
    await waitFor("the closed event", async () => (await session.execute("return window.__closed")) === 1);
    assert.deepEqual(await windowLabels(session), ["main", "settings"]);
  } finally {
    if (session) await session.close();
    else home.remove();
    await host.stop();
  }
});
