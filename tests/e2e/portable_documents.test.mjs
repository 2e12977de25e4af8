// Documents, animations and compression in the main window's preview, and
// the crop panel's GIF rule: what the user sees, with the real tools, and
// that a Word document's outside picture loads nothing.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "./lib/driver.mjs";
import { choose, click, handOverForPreview as handOver, startConverter, text } from "./lib/converter_page.mjs";
import { drawnPage, writePdf } from "./lib/pdf_fixtures.mjs";
import { startTrap } from "./lib/trap_server.mjs";

const has = (name) => spawnSync("sh", ["-c", 'command -v "$0"', name]).status === 0;
const skip = ["ffmpeg", "pandoc", "gs", "convert", "python3"].every(has) ? false : "needs ffmpeg, pandoc, gs, convert and python3";
if (skip) console.log(`skipped: ${skip}`);

/** The editor's text, shadow trees included (the Word preview draws into one). */
const editorText = (session) =>
  session.execute(`
    const deep = (node) => {
      let text = node.shadowRoot ? deep(node.shadowRoot) : "";
      for (const child of node.childNodes) text += child.nodeType === Node.TEXT_NODE ? child.textContent : deep(child);
      return text;
    };
    const editor = document.querySelector('[data-testid="portable-editor"]');
    return editor ? deep(editor) : "";`);

/** Points the DOCX's first picture at an outside address, as a crafted document would. */
function externalPicture(docx, address) {
  execFileSync("python3", ["-c", `
import sys, zipfile, re
src, dst, url = sys.argv[1], sys.argv[1] + ".tmp", sys.argv[2]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "word/_rels/document.xml.rels":
            text = data.decode()
            text = re.sub(r'(Type="[^"]*/image"[^>]*?)Target="[^"]*"', lambda m: m.group(1) + 'Target="' + url + '" TargetMode="External"', text)
            data = text.encode()
        zout.writestr(item, data)
import os; os.replace(dst, src)
`, docx, address]);
}


describe("documents, animations and compression in the preview", { skip }, () => {
  let session;
  let dir;
  let trap;
  before(async () => {
    trap = await startTrap({ "/pic.png": { type: "image/png", body: Buffer.alloc(10) } });
    ({ session } = await startConverter({ scriptTimeout: 60000 }));
    dir = join(session.home.home, "docs");
    mkdirSync(dir);
  });
  after(async () => {
    await session?.close();
    await trap?.close();
  });

  it("draws a PDF's first page", async () => {
    const source = join(dir, "report.pdf");
    writePdf(source, [drawnPage("First page", "words on it"), drawnPage("Second", "more")]);
    await handOver(session, source);
    assert.equal(await choose(session, "png"), "png");
    await waitFor("the page drawn", async () =>
      session.execute(`const c = document.querySelector('.portable-source canvas'); return !!c && c.width > 100 && c.height > 100;`), 60000);
  });

  it("shows a Word document's text, and its outside picture makes no request", async () => {
    const markdown = join(dir, "letter.md");
    const picture = join(dir, "pic.png");
    execFileSync("convert", ["-size", "20x20", "xc:red", picture]);
    writeFileSync(markdown, `# Dear reader\n\nThe words of the letter.\n\n![pic](pic.png)\n`);
    const docx = join(dir, "letter.docx");
    execFileSync("pandoc", [markdown, "-o", docx], { cwd: dir });
    externalPicture(docx, `${trap.url}/pic.png`);
    const rels = execFileSync("python3", ["-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('word/_rels/document.xml.rels').decode())", docx], { encoding: "utf8" });
    assert.match(rels, new RegExp(`Target="${trap.url}/pic.png" TargetMode="External"`));
    trap.clear();
    await handOver(session, docx);
    assert.equal(await choose(session, "pdf"), "pdf");
    await waitFor("the letter's text", async () => /The words of the letter/.test(await editorText(session)), 60000);
    await sleep(1500);
    assert.deepEqual(trap.requests(), []);
  });

  it("tells that an empty text holds no text", async () => {
    const source = join(dir, "empty.txt");
    writeFileSync(source, "");
    await handOver(session, source);
    assert.equal(await choose(session, "pdf"), "pdf");
    await waitFor("the notice", async () => /contains no text/.test(await editorText(session)), 60000);
  });

  it("plays a GIF source frame by frame", async () => {
    const source = join(dir, "spin.gif");
    execFileSync("convert", ["-size", "40x30", "xc:red", "xc:lime", "xc:blue", "-set", "delay", "20", "-loop", "0", source]);
    await handOver(session, source);
    assert.equal(await choose(session, "mp4"), "mp4");
    const frames = new Set();
    await waitFor("three different frames", async () => {
      const picture = await session.execute(`const c = document.querySelector('.portable-source canvas'); return c && c.width ? c.toDataURL() : null;`);
      if (picture) frames.add(picture);
      return frames.size >= 3;
    }, 30000, 40);
  });

  it("disables the fixed aspects for GIFs in the crop panel, with the hint", async () => {
    const one = join(dir, "a.gif");
    const two = join(dir, "b.gif");
    execFileSync("convert", ["-size", "60x40", "xc:red", "xc:blue", "-set", "delay", "20", one]);
    execFileSync("convert", ["-size", "60x40", "xc:lime", "xc:blue", "-set", "delay", "20", two]);
    await handOver(session, one, two);
    assert.equal(await choose(session, "gif"), "gif");
    await waitFor("the crop button", async () => (await text(session, "crop-button")) !== null);
    await click(session, "crop-button");
    const wide = await waitFor("the 16:9 button", () =>
      session.execute(`const b = [...document.querySelectorAll('[data-testid="crop-panel"] button')].find((e) => e.textContent.trim() === "16:9"); return b ? [b.disabled, b.title] : null;`));
    assert.deepEqual(wide, [true, "GIFs only support free cropping"]);
  });
});

// In a window of its own: the estimate is read from a preview nothing else started.
describe("the compression slider in the preview", { skip }, () => {
  let session;
  let dir;
  before(async () => {
    ({ session } = await startConverter({ scriptTimeout: 60000 }));
    dir = join(session.home.home, "clips");
    mkdirSync(dir);
  });
  after(() => session?.close());

  it("changes the size estimate with the compression slider", async () => {
    const source = join(dir, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=8", "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", "-y", source]);
    await handOver(session, source);
    assert.equal(await choose(session, "mp4"), "mp4");
    const slider = '[data-testid="compression"] input[type="range"]';
    // As a person does: the slider is moved once it is enabled.
    await waitFor("the compression slider", async () => session.execute(`const e = document.querySelector(arguments[0]); return !!e && !e.disabled`, [slider]), 30000);
    // The estimate read is the one made for this value: the preview went back to loading after the change,
    // or was still loading when the value was set (another change had started it again).
    const set = async (value) => {
      await session.execute(
        `const editor = document.querySelector('[data-testid="portable-editor"]');
         window.__redone = editor.dataset.previewState === "loading";
         window.__watch?.disconnect();
         window.__watch = new MutationObserver(() => { if (editor.dataset.previewState === "loading") window.__redone = true; });
         window.__watch.observe(editor, { attributes: true, attributeFilter: ["data-preview-state"] });
         const e = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, String(arguments[1]));
         e.dispatchEvent(new Event("input", { bubbles: true }));`,
        [slider, value],
      );
      return waitFor("an estimate", async () => {
        // One snapshot: the badge read in a call before the state's could be from before the state was reached.
        const [shown, state, stage, redone, at, output] = await session.execute(
          `const editor = document.querySelector('[data-testid="portable-editor"]');
           return [document.querySelector('[data-testid="badge-after"]')?.textContent ?? null, editor.dataset.previewState,
             editor.dataset.previewStage, window.__redone, document.querySelector(arguments[0]).value, editor.dataset.outputFormat]`,
          [slider],
        );
        if (redone && state === "ready" && /[\d.]+ (KB|MB)/.test(shown ?? "")) return { badge: shown, state, stage, slider: at, output };
        // What a timeout reports.
        throw new Error(JSON.stringify({ state, stage, redone, slider: at, badge: shown }));
      }, 90000);
    };
    const light = await set(10);
    const heavy = await set(90);
    assert.notEqual(light.badge, heavy.badge, JSON.stringify({ light, heavy }));
  });
});
