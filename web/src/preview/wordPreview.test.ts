import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { internalRelationships, pageAnchors, pageHeight, pageWidth, pageZoom, readWordArchive, renderWordPreview, sanitizeWordMarkup, wordPackage, WORD_OVER_LIMIT } from "./wordPreview";

const work = mkdtempSync(join(tmpdir(), "mrv-word-preview-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));
afterEach(() => document.body.replaceChildren());

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PNG = readPng();

function readPng(): Uint8Array {
  execFileSync("convert", ["-size", "2x2", "xc:red", join(work, "dot.png")]);
  return new Uint8Array(readFileSync(join(work, "dot.png")));
}

/** A DOCX made by hand: document body XML and the document's relationships. */
async function docx(body: string, relationships: string, extra: Record<string, string | Uint8Array> = {}): Promise<Uint8Array<ArrayBuffer>> {
  const zip = new JSZip();
  zip.file("[Content_Types].xml", `<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>`);
  zip.file("_rels/.rels", `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`);
  zip.file("word/document.xml", `<?xml version="1.0"?><w:document ${W} xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>${body}<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>`);
  zip.file("word/_rels/document.xml.rels", `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${relationships}</Relationships>`);
  for (const [name, data] of Object.entries(extra)) zip.file(name, data);
  return (await zip.generateAsync({ type: "uint8array" })) as Uint8Array<ArrayBuffer>;
}

const picture = (rel: string, anchor = "") => `<w:p><w:r><w:drawing>${anchor || '<wp:inline><wp:extent cx="127000" cy="127000"/>'}<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:blipFill><a:blip r:embed="${rel}"/></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="127000" cy="127000"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic>${anchor ? "</wp:anchor>" : "</wp:inline>"}</w:drawing></w:r></w:p>`;
const link = (rel: string, text: string) => `<w:p><w:hyperlink r:id="${rel}"><w:r><w:t>${text}</w:t></w:r></w:hyperlink></w:p>`;
const shadowHtml = (host: HTMLElement) => host.shadowRoot!.innerHTML;

describe("pageZoom", () => {
  const letter = { width: 816, height: 1056 };
  it.each([
    ["a short wide box bounds by its height", { width: 800, height: 230 }, 230 / 1056],
    ["a narrow tall box bounds by its width", { width: 204, height: 1000 }, 0.25],
    ["a box larger than the page keeps it at full size", { width: 2000, height: 2000 }, 1],
    ["a box not laid out yet fits the width alone", { width: 408, height: 0 }, 0.5],
    ["a box without a width counts 200 pixels", { width: 0, height: 0 }, 200 / 816],
    ["a negative height bounds nothing", { width: 408, height: -5 }, 0.5],
  ])("%s", (_name, box, zoom) => {
    expect(pageZoom(box, letter)).toBeCloseTo(zoom, 6);
  });

  it("reads the page height as it reads the width, a Letter page's when unreadable", () => {
    expect([pageHeight("792pt"), pageHeight("500px"), pageHeight(""), pageHeight("auto"), pageHeight("0pt")]).toEqual([1056, 500, 1056, 1056, 1056]);
  });
});

describe("renderWordPreview", () => {
  it("draws a pandoc DOCX as pages in an open shadow tree and fits it to a width", async () => {
    writeFileSync(join(work, "in.md"), "# Quarterly notes\n\nThe preview shows **this** text.\n");
    execFileSync("pandoc", [join(work, "in.md"), "-o", join(work, "out.docx")]);
    const preview = await renderWordPreview(new Blob([readFileSync(join(work, "out.docx"))]), 32 * 1024 * 1024);
    expect(preview.host.className).toBe("portable-word");
    const root = preview.host.shadowRoot!;
    expect(root.querySelector(".mrv-docx-wrapper section.mrv-docx")).not.toBeNull();
    expect(root.textContent).toContain("The preview shows this text.");
    const page = root.querySelector<HTMLElement>("section.mrv-docx")!;
    const width = pageWidth(page.style.width);
    preview.fit(width / 2);
    const zoom = () => Number(/^scale\(([\d.]+)\)$/.exec((root.children[1] as HTMLElement).style.transform)?.[1]);
    expect(zoom()).toBeCloseTo(0.5, 5);
    expect(parseFloat(preview.host.style.width)).toBe(Math.ceil(width / 2));
    preview.fit(width * 3);
    expect(zoom()).toBe(1);
    // A box lower than the page: the whole first page still fits.
    preview.fit(width * 3, pageHeight(page.style.minHeight || page.style.height) / 4);
    expect(zoom()).toBeCloseTo(0.25, 5);
  });

  it("drops links and images that leave the document, keeps embedded pictures, and nothing points at a server", async () => {
    const server = "http://127.0.0.1:9/";
    const bytes = await docx(
      picture("rImgRemote") + picture("rImgLocal") + link("rJs", "script link") + link("rData", "data link") + link("rWeb", "web link") + link("rSlash", "slashes"),
      `<Relationship Id="rImgRemote" Type="${REL}/image" Target="${server}track.png" TargetMode="External"/>` +
        `<Relationship Id="rImgLocal" Type="${REL}/image" Target="media/dot.png"/>` +
        `<Relationship Id="rJs" Type="${REL}/hyperlink" Target="javascript:window.__pwned=1"/>` +
        `<Relationship Id="rData" Type="${REL}/hyperlink" Target="data:text/html,&lt;script&gt;window.__pwned=1&lt;/script&gt;" TargetMode="External"/>` +
        `<Relationship Id="rWeb" Type="${REL}/hyperlink" Target="${server}page" TargetMode="External"/>` +
        `<Relationship Id="rSlash" Type="${REL}/hyperlink" Target="//127.0.0.1:9/x"/>`,
      { "word/media/dot.png": PNG },
    );
    const packed = await JSZip.loadAsync((await wordPackage(bytes, 1024 * 1024)).packed);
    const rels = await packed.file("word/_rels/document.xml.rels")!.async("string");
    expect(rels.match(/Id="\w+"/g)).toEqual(['Id="rImgLocal"']);
    const preview = await renderWordPreview(new Blob([bytes]), 1024 * 1024);
    document.body.append(preview.host);
    const html = shadowHtml(preview.host);
    expect(preview.host.shadowRoot!.textContent).toContain("script link");
    expect(html).not.toMatch(/127\.0\.0\.1|javascript:|data:text|href=/i);
    const images = [...preview.host.shadowRoot!.querySelectorAll("img")];
    // The remote picture's relationship is gone, so its image has no source at all.
    expect(images.map((img) => img.getAttribute("src")?.slice(0, 22) ?? null)).toEqual([null, "data:image/png;base64,"]);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("places page-anchored pictures without wrapping in front of or behind the text", async () => {
    const anchor = (x: number, y: number, behind: boolean) =>
      `<wp:anchor behindDoc="${behind ? 1 : 0}" simplePos="0"><wp:positionH relativeFrom="page"><wp:posOffset>${x}</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>${y}</wp:posOffset></wp:positionV><wp:extent cx="127000" cy="127000"/><wp:wrapNone/>`;
    const xml = picture("rImg", anchor(914400, 457200, true)) + picture("rImg", anchor(1270000, 127000, false));
    expect(pageAnchors(`<w:document ${W} xmlns:wp="x"><w:body>${xml.replace(/<a:graphic>.*?<\/a:graphic>/g, "")}</w:body></w:document>`)).toEqual([
      { x: 72, y: 36, behind: true },
      { x: 100, y: 10, behind: false },
    ]);
    const preview = await renderWordPreview(new Blob([await docx(xml, `<Relationship Id="rImg" Type="${REL}/image" Target="media/dot.png"/>`, { "word/media/dot.png": PNG })]), 1024 * 1024);
    const placed = [...preview.host.shadowRoot!.querySelectorAll<HTMLElement>("div")].filter((d) => d.style.position === "absolute");
    expect(placed.map((d) => [parseFloat(d.style.left), parseFloat(d.style.top), d.style.zIndex])).toEqual([[72, 36, "-1"], [100, 10, "1"]]);
  });
});

describe("the Word archive limit", () => {
  const archive = async (size: number) => {
    const zip = new JSZip();
    zip.file("word/document.xml", new Uint8Array(size));
    return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
  };

  it("counts the sizes the central directory declares", async () => {
    const data = await archive(5000);
    await expect(readWordArchive(data, 4999)).rejects.toThrow(WORD_OVER_LIMIT);
    expect((await readWordArchive(data, 5000)).get("word/document.xml")).toHaveLength(5000);
  });

  it("stops a header that lies about its size while inflating", async () => {
    const data = await archive(200_000);
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    // Every local header and central record of the file claims 100 bytes.
    let patched = 0;
    for (let i = 0; i + 30 <= data.length; i++) {
      const signature = view.getUint32(i, true);
      const at = signature === 0x04034b50 ? i + 22 : signature === 0x02014b50 ? i + 24 : -1;
      if (at >= 0 && view.getUint32(at, true) === 200_000) {
        view.setUint32(at, 100, true);
        patched++;
      }
    }
    expect(patched).toBe(2);
    await expect(readWordArchive(data, 10_000)).rejects.toThrow(WORD_OVER_LIMIT);
  });

  it("refuses what is no archive", async () => {
    await expect(readWordArchive(new Uint8Array([1, 2, 3]), 100)).rejects.toThrow("Invalid Word document contents.");
  });
});

describe("internalRelationships", () => {
  it.each([
    ["media/a.png", null, true],
    ["../media/a.png", null, true],
    ["media/a.png", "External", false],
    ["https://example.invalid/a.png", null, false],
    ["JavaScript:alert(1)", null, false],
    ["//host/a.png", null, false],
    ["\\\\host\\share\\a.png", null, false],
    ["file:///etc/passwd", null, false],
  ])("%s (%s) kept: %s", (target, mode, kept) => {
    const xml = `<Relationships xmlns="x"><Relationship Id="a" Target="${target}"${mode ? ` TargetMode="${mode}"` : ""}/></Relationships>`;
    expect(internalRelationships(xml).includes("Relationship Id")).toBe(kept);
  });
});

describe("sanitizeWordMarkup", () => {
  const clean = (html: string) => {
    const doc = document.implementation.createHTMLDocument("");
    const root = doc.createElement("div");
    root.innerHTML = html;
    sanitizeWordMarkup(root);
    return root.innerHTML;
  };

  it.each([
    ["event attributes", '<img src="data:image/png;base64,AAAA" onerror="window.__pwned=1"><p onclick="x()" onmouseover="y()">t</p>', '<img src="data:image/png;base64,AAAA"><p>t</p>'],
    ["javascript: and data: links", '<a href="javascript:alert(1)">a</a><a href="data:text/html,x">b</a><a xlink:href="javascript:x">c</a>', "<a>a</a><a>b</a><a>c</a>"],
    ["base, meta refresh and forms", '<base href="http://127.0.0.1:9/"><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/"><form action="http://127.0.0.1:9/"><input name="q"><button formaction="x">go</button></form><p>kept</p>', "go<p>kept</p>"],
    ["scripts, frames, objects and links", '<script>window.__pwned=1</script><iframe src="http://127.0.0.1:9/"></iframe><object data="x"></object><embed src="x"><link rel="stylesheet" href="http://127.0.0.1:9/a.css"><p>kept</p>', "<p>kept</p>"],
    ["SVG with script and foreign HTML", '<svg><script>window.__pwned=1</script><foreignObject><img src="http://127.0.0.1:9/a.png"></foreignObject><use href="http://127.0.0.1:9/a.svg#x"></use></svg><p>kept</p>', "<p>kept</p>"],
    ["external images and srcset", '<img src="http://127.0.0.1:9/a.png" srcset="http://127.0.0.1:9/b.png 2x"><img src="data:image/svg+xml;base64,PHN2Zz4="><img src="blob:x">', "<img><img><img>"],
    ["CSS loads in style attributes", '<p style="color: red; background: url(http://127.0.0.1:9/a.png)">t</p><td background="http://127.0.0.1:9/b.png">c</td>', '<p style="color: red; background: none">t</p>c'],
    ["CSS loads in style elements", '<style>@import "http://127.0.0.1:9/a.css"; p{background:u\\72l(http://127.0.0.1:9/b.png)}</style><p>t</p>', "<style> p{background:none}</style><p>t</p>"],
  ])("%s", (_, html, expected) => {
    expect(clean(html)).toBe(expected);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("keeps the page structure, classes and table spans", () => {
    const html = '<div class="mrv-docx-wrapper"><section class="mrv-docx" style="width: 612pt"><article><table><tbody><tr><td colspan="2">x</td></tr></tbody></table></article></section></div>';
    expect(clean(html)).toBe(html);
  });
});

describe("pageWidth", () => {
  it.each([["612pt", 816], ["500px", 500], ["300", 300], ["", 612], [undefined, 612], ["10em", 612]])("%s is %s px", (value, px) => {
    expect(pageWidth(value)).toBeCloseTo(px);
  });
});
