import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, makeHome, waitFor } from "./lib/driver.mjs";

const LABELS = {
  convertTo: "Convert to",
  compress: "Compress",
  open: "Open in Morvane…",
  balanced: "Balanced (recommended)",
  smallest: "Smallest file",
  needs: "needs {tool}",
  crop: "Crop",
  trim: "Trim",
  adjust: "Adjust…",
};

const MENU = {
  version: 1,
  labels: LABELS,
  popular: { jpg: ["png", "webp"] },
  targets: { jpg: [["png", ""], ["webp", ""]] },
  compress: ["jpg"],
  compressEnabled: true,
  crop: ["jpg"],
  trim: [],
};

const STATUS_OFF = { platform: "linux", supported: true, enabled: false, reason: null };
const STATUS_ON = { ...STATUS_OFF, enabled: true };

describe("right-click menus from the main window", () => {
  let session;
  let home;
  const at = (relative) => join(home, relative);
  // The launcher runs APPIMAGE's program when that names a file: here a
  // stand-in that prints each argument it receives.
  const bin = mkdtempSync(join(tmpdir(), "morvane-stand-in-"));
  const standIn = join(bin, "print args");
  writeFileSync(standIn, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  chmodSync(standIn, 0o755);

  before(async () => {
    session = await Session.start({ env: { APPIMAGE: standIn } });
    home = session.home.home;
    await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
    // The main window installs the menus when it starts; these tests begin without them.
    await waitFor("the start-up menus", () => existsSync(join(home, ".local/share/morvane/menus.txt")), 30000);
    const removed = await session.invoke("set_shell_menu", { enabled: false, menu: MENU });
    assert.equal(removed.ok, true, JSON.stringify(removed));
  });
  after(async () => {
    await session?.close();
    rmSync(bin, { recursive: true, force: true });
  });

  it("installs the menus into the home folder and removes them again", async () => {
    assert.deepEqual(await session.invoke("shell_menu_status", {}), { ok: true, value: STATUS_OFF });

    assert.deepEqual(await session.invoke("set_shell_menu", { enabled: true, menu: MENU }), {
      ok: true,
      value: STATUS_ON,
    });
    const record = readFileSync(at(".local/share/morvane/menus.txt"), "utf8").split("\n").filter(Boolean);
    assert.equal(record[0], ".local/share/morvane/mrv-open");
    for (const path of [
      ".local/share/kio/servicemenus/morvane-to-png.desktop",
      ".local/share/kio/servicemenus/morvane-compress.desktop",
      ".local/share/nemo/actions/morvane-to-webp.nemo_action",
      ".local/share/nautilus/scripts/Morvane/Convert to/PNG",
    ]) {
      assert.ok(record.includes(path), path);
      assert.ok(existsSync(at(path)), path);
    }
    // The launcher runs the APPIMAGE program; the KDE menu found jpg in the real MIME database.
    const launcher = readFileSync(at(".local/share/morvane/mrv-open"), "utf8");
    assert.ok(launcher.includes(`APP='${standIn}'\n`), launcher);
    assert.match(readFileSync(at(".local/share/kio/servicemenus/morvane-to-png.desktop"), "utf8"), /^MimeType=image\/jpeg;$/m);
    assert.deepEqual(await session.invoke("shell_menu_status", {}), { ok: true, value: STATUS_ON });

    assert.deepEqual(await session.invoke("set_shell_menu", { enabled: false, menu: "not a catalogue" }), {
      ok: true,
      value: STATUS_OFF,
    });
    for (const path of record) assert.ok(!existsSync(at(path)), path);
    assert.ok(!existsSync(at(".local/share/nautilus/scripts/Morvane")));
    assert.deepEqual(await session.invoke("shell_menu_status", {}), { ok: true, value: STATUS_OFF });
  });

  it("answers the writer's and the commands' sentences", async () => {
    assert.deepEqual(await session.invoke("ensure_shell_menu", { menu: [], interactive: true }), {
      ok: false,
      error: "Invalid right-click menu",
      type: "string",
    });
    const { labels, ...withoutLabels } = MENU;
    assert.ok(labels);
    assert.deepEqual(await session.invoke("set_shell_menu", { enabled: true, menu: withoutLabels }), {
      ok: false,
      error: "missing field `labels`",
      type: "string",
    });
    assert.deepEqual(await session.invoke("update_shell_menu", { menu: { ...MENU, compressEnabled: false } }), {
      ok: true,
      value: null,
    });
    assert.ok(!existsSync(at(".local/share/nemo/actions/morvane-compress.nemo_action")));
    assert.deepEqual(await session.invoke("ensure_shell_menu", { menu: { ...MENU, compressEnabled: false }, interactive: false }), {
      ok: true,
      value: STATUS_ON,
    });
    assert.ok(existsSync(at(".local/share/nemo/actions/morvane-compress.nemo_action")));
  });

  it("hands hostile file names from the installed launcher to the program one by one", async () => {
    const names = [at("a b.jpg"), at("it's \"quoted\".jpg"), at("$(touch pwned).jpg"), "-rf", at("line\nfeed.jpg")];
    const run = spawnSync("sh", [at(".local/share/morvane/mrv-open"), "--mrv-convert", "png", "--", ...names], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(run.stdout.split("\0").slice(0, -1), ["--mrv-convert", "png", "--", ...names]);
    assert.ok(!existsSync(at("pwned")) && !existsSync("pwned"));
  });
});

describe("right-click menus from a worker window", () => {
  let session;
  after(() => session?.close());

  it("refuses every shell-menu command", async () => {
    const home = makeHome();
    const picture = join(home.home, "clip.jpg");
    writeFileSync(picture, "not really a picture");
    session = await Session.start({ home, args: ["--mrv-crop", "--", picture] });
    await waitFor("the worker window", async () => {
      for (const handle of await session.windowHandles()) {
        await session.switchTo(handle);
        if ((await session.execute("return window.__VESSA_INTERNALS__.metadata.currentWindow.label")) === "quick") return true;
      }
      return false;
    });
    const refusal = {
      ok: false,
      error: "Only the main, settings and setup windows can manage the right-click menus",
      type: "string",
    };
    assert.deepEqual(await session.invoke("shell_menu_status", {}), refusal);
    assert.deepEqual(await session.invoke("set_shell_menu", { enabled: true, menu: MENU }), refusal);
    assert.deepEqual(await session.invoke("ensure_shell_menu", { menu: MENU, interactive: true }), refusal);
    assert.deepEqual(await session.invoke("update_shell_menu", { menu: MENU }), refusal);
    assert.ok(!existsSync(join(home.home, ".local/share/morvane/menus.txt")));
  });
});
