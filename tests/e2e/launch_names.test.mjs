// File names that are not UTF-8, on a first launch and on one handed over
// to the running instance: each is refused with a sentence on standard
// error, never an assertion, and the launch's other files still arrive.
import assert from "node:assert/strict";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { EXE, Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";

const REFUSAL = (shown) => `Skipped "${shown}": the name is not valid UTF-8, so Morvane cannot open it.`;

/** The names listed by the main window's converter view. */
const mainFileNames = (session) =>
  session.execute(`return Array.from(document.querySelectorAll('[data-testid="file-row"] span'), (e) => e.textContent)`);

/** One argument for a shell script, quoted, as raw bytes. */
const quoted = (bytes) => Buffer.concat([Buffer.from("'"), Buffer.from(bytes), Buffer.from("'")]);

describe("launch file names that are not UTF-8", () => {
  const home = makeHome();
  const good = join(home.home, "first good.wav");
  const second = join(home.home, "second good.wav");
  // "clip<0xFF>.wav": a Latin-1 name from an old disk.
  const badName = (stem) => Buffer.concat([Buffer.from(join(home.home, stem)), Buffer.from([0xff]), Buffer.from(".wav")]);
  const firstBad = badName("clip");
  const secondBad = badName("other");
  const stderrLog = join(home.home, "first-launch.stderr");
  let session;

  before(async () => {
    for (const file of [good, second]) writeFileSync(file, "not really audio");
    for (const file of [firstBad, secondBad]) writeFileSync(file, "not really audio");
    // WebDriver passes its arguments as text, so a wrapper adds the raw bytes.
    const wrapper = join(home.home, "first-launch.sh");
    writeFileSync(wrapper, Buffer.concat([
      Buffer.from(`#!/bin/sh\nexec '${EXE}' "$@" --mrv-open -- `), quoted(firstBad), Buffer.from(" "), quoted(good),
      Buffer.from(` 2>'${stderrLog}'\n`),
    ]));
    chmodSync(wrapper, 0o755);
    session = await Session.start({ exe: wrapper, home });
  });
  after(() => session?.close());

  it("refuses the name on a first launch and opens the good file", async () => {
    await session.switchToLabel("main");
    await waitFor("the good file in the main window", async () => (await mainFileNames(session)).includes(basename(good)));
    assert.deepEqual(await mainFileNames(session), [basename(good)]);
    const stderr = readFileSync(stderrLog, "utf8");
    assert.ok(stderr.includes(REFUSAL(join(home.home, "clip\\xFF.wav"))), stderr);
    assert.doesNotMatch(stderr, /CRITICAL|GLib[-A-Za-z]*-WARNING/);
  });

  it("refuses the name on the launching side of a hand-over and hands the good file on", async () => {
    const script = join(home.home, "second-launch.sh");
    writeFileSync(script, Buffer.concat([
      Buffer.from(`#!/bin/sh\nexec '${EXE}' --mrv-open -- `), quoted(secondBad), Buffer.from(" "), quoted(second), Buffer.from("\n"),
    ]));
    const handed = await runExe([script], { exe: "/bin/sh", env: home.env });
    assert.equal(handed.code, 0, handed.stderr);
    assert.equal(handed.stderr, REFUSAL(join(home.home, "other\\xFF.wav")) + "\n");
    await waitFor("the second good file in the main window", async () =>
      (await mainFileNames(session)).includes(basename(second)));
    assert.ok((await mainFileNames(session)).every((name) => !name.startsWith("other")));
    // The running instance said nothing more about it.
    assert.doesNotMatch(readFileSync(stderrLog, "utf8"), /CRITICAL|other/);
  });
});
