// Saved web pages in the real window: a hostile page saved as MHTML by
// WebKitGTK itself, converted by the program, and the result loaded back in
// WebKit: nothing of it runs and nothing reaches the loopback trap.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { Session, makeHome, runExe, waitFor } from "./lib/driver.mjs";
import { choose, click, text, windowLog } from "./lib/converter_page.mjs";
import { startTrap } from "./lib/trap_server.mjs";

// Debian's own interpreter, where python3-gi is installed (a python3 first on PATH may lack it).
const DEBIAN_PYTHON = "/usr/bin/python3";
const WEBKIT_PAGE = new URL("./lib/webkit_page.py", import.meta.url).pathname;
// The trap answers while WebKit runs, so WebKit runs beside it, not blocking it.
const webkit = async (...args) => (await promisify(execFile)(DEBIAN_PYTHON, [WEBKIT_PAGE, ...args], { timeout: 60000 })).stdout;
// Why WebKit's own Python binding cannot be loaded here, or null when it can.
const webKitGiMissing = (() => {
  try {
    execFileSync(DEBIAN_PYTHON, ["-c", "import gi; gi.require_version('WebKit2', '4.1')"], { stdio: ["ignore", "ignore", "pipe"] });
    return null;
  } catch (error) {
    return String(error.stderr ?? error.message).trim().split("\n").pop();
  }
})();
const skip = webKitGiMissing ? `needs python3-gi with WebKit2 4.1 (gir1.2-webkit2-4.1): ${webKitGiMissing}` : false;
if (skip) console.log(`skipped: ${skip}`);

const GREEN_PNG = execFileSync("convert", ["-size", "30x20", "xc:#00ff00", "png:-"]);
const PAGE = `<!DOCTYPE html><html><head><title>Saved</title>
<link rel="stylesheet" href="/style.css">
<meta http-equiv="refresh" content="2;url=/ran-refresh">
<script>window.__ran = "script"; fetch("/ran-script");</script></head>
<body><h1>Hostile saved page</h1>
<img id="pic" src="/pic.png" onload="fetch('/ran-onload')">
<img src="/missing.png" onerror="window.__ran = 'onerror'; fetch('/ran-onerror')">
<a id="js" href="javascript:fetch('/ran-link')">x</a>
<iframe src="/frame.html"></iframe><div class="bg">background</div>
<svg width="10" height="10"><a href="javascript:fetch('/ran-svg')"><rect width="10" height="10"/></a></svg>
</body></html>`;

describe("web archives saved by WebKit", { skip }, () => {
  let session;
  let trap;
  before(async () => {
    trap = await startTrap({
      "/page.html": { type: "text/html", body: PAGE },
      "/style.css": { type: "text/css", body: ".bg { background: url(/bg.png); height: 40px } @import url(/late.css);" },
      "/pic.png": { type: "image/png", body: GREEN_PNG },
      "/bg.png": { type: "image/png", body: GREEN_PNG },
      "/frame.html": { type: "text/html", body: "<p>framed</p><img src='/pic.png' onerror='parent.__ran=1'><script>parent.__ran = 'frame'; fetch('/ran-frame')</script>" },
    });
    const home = makeHome();
    const tmp = join(home.home, "tmp");
    mkdirSync(tmp);
    home.env.TMPDIR = tmp;
    session = await Session.start({ home });
    await waitFor("the converter view", () => session.execute("return !!document.querySelector('[data-view=converter]')"));
  });
  after(async () => {
    await session?.close();
    await trap?.close();
  });

  it("converts a hostile saved page into one page that WebKit loads without running or fetching anything", async () => {
    const dir = join(session.home.home, "pages");
    mkdirSync(dir);
    const mhtml = join(dir, "saved page.mhtml");
    await webkit("save", `${trap.url}/page.html`, mhtml);
    assert.match(readFileSync(mhtml, "latin1"), /^From: <Saved by WebKit>/);

    const r = await runExe(["--mrv-open", "--", mhtml], { env: session.home.env });
    assert.equal(r.code, 0, r.stderr);
    await waitFor("the file in the list", async () => ((await text(session, "file-list")) ?? "").includes("saved page.mhtml"));
    const from = (await windowLog(session)).length;
    assert.equal(await choose(session, "html"), "html");
    await click(session, "convert");
    const log = await waitFor("the conversion", async () => {
      const l = (await windowLog(session)).slice(from);
      return /\[saved page\.mhtml\] (Conversion completed successfully|Error:)/.test(l) && (await text(session, "convert")) === "Convert" ? l : null;
    }, 60000);
    assert.doesNotMatch(log, /Error:/, log);
    assert.match(log, /Web archive: \d+ parts, page http:\/\/127\.0\.0\.1:\d+\/page\.html/);
    assert.match(log, /Embedded \d+ of the archive's files in the page/);
    assert.deepEqual(readdirSync(dir).sort(), ["saved page.html", "saved page.mhtml"]);

    const html = readFileSync(join(dir, "saved page.html"), "utf8");
    assert.doesNotMatch(html, /onerror|onload|javascript:|<script|http-equiv="refresh"/i);
    assert.doesNotMatch(html, new RegExp(`(src|href)="${trap.url}`), "no address of the server is left to load");
    assert.match(html, /<img id="pic" src="data:image\/png;base64,/);
    assert.match(html, /<iframe src="data:text\/html;base64,/);

    trap.clear();
    const loaded = JSON.parse(await webkit("load", join(dir, "saved page.html")));
    assert.deepEqual(loaded, { title: "Saved", ran: null });
    assert.deepEqual(trap.requests(), [], "WebKit fetched nothing for the converted page");
  });
});
