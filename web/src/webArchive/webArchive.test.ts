// The web-archive converter on small handmade archives, one per edge: the
// MIME walk, the inlining of pages, style sheets and pictures, what is left
// out, and the bound on what frames within frames can grow to.
import { describe, expect, it } from "vitest";
import { readBytes } from "../converter/files";
import { convertWebArchive } from "./convert";
import { ARCHIVE_PAGE_CSP, decodeEntities, tooLargeMessage, webArchiveToHtml } from "./inline";
import iconv from "iconv-lite";
import { base64Of, binaryToBytes, parseContentType, parseHeaders, parseWebArchive, splitMultipartBody } from "./parse";

interface Part {
  type: string;
  location?: string;
  id?: string;
  encoding?: string;
  headers?: string[];
  raw?: boolean; // the body is written as it stands, whatever its encoding
  body: string | Uint8Array;
}

const latin1 = (bytes: Uint8Array) => String.fromCharCode(...bytes);
const b64 = (text: string) => Buffer.from(text, "latin1").toString("base64");

function archive(parts: Part[], { boundary = "B0", start = "", closed = true, top = [] as string[] } = {}): Uint8Array {
  const lines = ["From: <Saved by a test>", "MIME-Version: 1.0", ...top];
  lines.push(`Content-Type: multipart/related; type="text/html"; boundary="${boundary}"${start ? `; start="<${start}>"` : ""}`, "");
  for (const p of parts) {
    lines.push(`--${boundary}`, `Content-Type: ${p.type}`);
    if (p.location) lines.push(`Content-Location: ${p.location}`);
    if (p.id) lines.push(`Content-ID: <${p.id}>`);
    const body = typeof p.body === "string" ? p.body : latin1(p.body);
    const encoding = p.encoding ?? (typeof p.body === "string" ? "8bit" : "base64");
    lines.push(`Content-Transfer-Encoding: ${encoding}`, ...(p.headers ?? []), "", encoding === "base64" && !p.raw ? b64(body).replace(/.{1,76}/g, "$&\r\n") : body);
  }
  if (closed) lines.push(`--${boundary}--`, "");
  return Uint8Array.from(lines.join("\r\n"), (c) => c.charCodeAt(0) & 0xff);
}

const PNG = Uint8Array.from(Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGP4z8AARwzIHABvqgf5gNwAKAAAAABJRU5ErkJggg==", "base64"));
const BASE = "https://site.example/dir/";

function convert(bytes: Uint8Array, options = {}) {
  const log: string[] = [];
  const html = webArchiveToHtml(bytes, (l) => log.push(l), options);
  return { html, log, doc: new DOMParser().parseFromString(html, "text/html") };
}

/** The text behind a base64 data URI. */
function dataText(uri: string | null | undefined, type: string): string {
  const prefix = `data:${type};base64,`;
  expect(uri?.startsWith(prefix), `${uri?.slice(0, 60)} starts with ${prefix}`).toBe(true);
  return Buffer.from(uri!.slice(prefix.length), "base64").toString("utf8");
}

const cssUrls = (css: string) => [...css.matchAll(/url\("([^"]*)"\)/g)].map((m) => m[1]!);

describe("inlining", () => {
  it("puts a style sheet, the sheet it imports and that sheet's picture into the page", () => {
    const { doc, log } = convert(
      archive([
        { type: "text/html", location: `${BASE}index.html`, body: '<html><head><link rel="stylesheet" href="css/a.css"></head><body>x</body></html>' },
        { type: "text/css", location: `${BASE}css/a.css`, body: '@import "../b.css";\nbody { color: red }' },
        { type: "text/css", location: `${BASE}b.css`, body: "div { background: url( 'img/bg.png' ) }" },
        { type: "image/png", location: `${BASE}img/bg.png`, body: PNG },
      ]),
    );
    const a = dataText(doc.querySelector("link")!.getAttribute("href"), "text/css;charset=utf-8");
    const [bUri] = cssUrls(a);
    expect(a).toMatch(/^@import url\("data:text\/css;charset=utf-8;base64,[^"]+"\);\nbody \{ color: red \}$/);
    const b = dataText(bUri, "text/css;charset=utf-8");
    expect(cssUrls(b)).toEqual([`data:image/png;base64,${Buffer.from(PNG).toString("base64")}`]);
    expect(log).toEqual([`Web archive: 4 parts, page ${BASE}index.html`, "Embedded 3 of the archive's files in the page"]);
  });

  it("drops a picture the archive lacks and names it in the log", () => {
    const { doc, log } = convert(archive([{ type: "text/html", location: `${BASE}p.html`, body: '<img id="i" src="gone.png" alt="a"><img src="cid:nope">' }]));
    expect(doc.querySelector("#i")!.getAttributeNames().sort()).toEqual(["alt", "id"]);
    expect(log.at(-1)).toBe("The archive does not hold 2 files the page refers to: gone.png, cid:nope");
  });

  it("inlines two sheets that import each other once each, the closing import as data:,", () => {
    const { doc, log } = convert(
      archive([
        { type: "text/html", location: `${BASE}p.html`, body: '<head><link rel="stylesheet" href="one.css"></head>' },
        { type: "text/css", location: `${BASE}one.css`, body: '@import "two.css"; .one {}' },
        { type: "text/css", location: `${BASE}two.css`, body: "@import 'one.css'; .two {}" },
      ]),
    );
    const one = dataText(doc.querySelector("link")!.getAttribute("href"), "text/css;charset=utf-8");
    const two = dataText(cssUrls(one)[0], "text/css;charset=utf-8");
    expect(two).toBe('@import url("data:,"); .two {}');
    expect(log).toContain("Embedded 2 of the archive's files in the page");
    expect(log.at(-1)).toBe("The archive does not hold 1 file the page refers to: one.css");
  });

  it("keeps an anchor to another archived page and makes a frame's page a data URI", () => {
    const { doc } = convert(
      archive([
        { type: "text/html", location: `${BASE}p.html`, body: '<a href="other.html#top">o</a><iframe src="other.html#top"></iframe><img src="other.html">' },
        { type: "text/html", location: `${BASE}other.html`, body: "<html><head><script>x()</script></head><body onload=\"x()\">Other</body></html>" },
      ]),
    );
    expect(doc.querySelector("a")!.getAttribute("href")).toBe("other.html#top");
    expect(doc.querySelector("img")!.hasAttribute("src")).toBe(false);
    const src = doc.querySelector("iframe")!.getAttribute("src")!;
    expect(src.endsWith("#top")).toBe(true);
    const inner = dataText(src.slice(0, -4), "text/html");
    expect(inner).toBe(`<html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${ARCHIVE_PAGE_CSP}"></head><body>Other</body></html>`);
  });

  it("leaves out refresh, charset and scripts, and puts its own metas after the head tag", () => {
    // "Привет" in Windows-1251.
    const cyrillic = Uint8Array.from([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2]);
    const page = [
      '<?xml version="1.0"?><!DOCTYPE html><html lang="ru"><head data-x="1">',
      '<meta http-equiv="Refresh" content="0;url=https://elsewhere.example/">',
      '<meta charset="windows-1251"><script src="a.js"></script><SCRIPT>b()</SCRIPT >',
      '<meta http-equiv="content-security-policy" content="default-src *">',
      "</head><body><p>",
    ].join("");
    const bytes = Uint8Array.from([...Buffer.from(page, "latin1"), ...cyrillic, ...Buffer.from("</p><script>c()</script></body></html>")]);
    const { html, log, doc } = convert(archive([{ type: "text/html", location: `${BASE}p.html`, body: bytes }]));
    expect(html).toBe(
      `<!DOCTYPE html><html lang="ru"><head data-x="1"><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${ARCHIVE_PAGE_CSP}"></head><body><p>Привет</p></body></html>`,
    );
    expect(doc.querySelectorAll("script").length).toBe(0);
    expect(log).toContain("Left out 3 scripts: a saved page does not run them");
  });

  it.each([
    ["the first head tag", "<!doctype html><html><head></head><body><head></body>", "<!doctype html><html><head>M</head><body><head></body>"],
    ["an html tag without head", "<!doctype html><p><html><HTML>", "<!doctype html><p><html>M<HTML>"],
    ["the doctype alone", "<p>a</p><!DOCTYPE html><p>b</p>", "<p>a</p><!DOCTYPE html>M<p>b</p>"],
    ["the page start", "<p>a</p>", "M<p>a</p>"],
  ])("puts the metas after %s", (_, page, expected) => {
    const metas = `<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${ARCHIVE_PAGE_CSP}">`;
    expect(convert(archive([{ type: "text/html", location: "p.html", body: page }])).html).toBe(expected.replace("M", metas));
  });

  it("converts a single-part archive without any boundary", () => {
    const text = "Content-Type: text/html; charset=utf-8\r\nContent-Location: https://x.example/\r\n\r\n<p>Only \xc3\xa9</p>";
    const { html, log } = convert(Uint8Array.from(text, (c) => c.charCodeAt(0)));
    expect(html).toBe(`<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${ARCHIVE_PAGE_CSP}"><p>Only é</p>`);
    expect(log[0]).toBe("Web archive: 1 parts, page https://x.example/");
  });

  it("converts an archive cut short before its closing boundary, with a warning", () => {
    const { doc, log } = convert(
      archive(
        [
          { type: "text/html", location: `${BASE}p.html`, body: '<img src="a.png">' },
          { type: "image/png", location: `${BASE}a.png`, body: PNG.subarray(0, 30) },
        ],
        { closed: false },
      ),
    );
    expect(doc.querySelector("img")!.getAttribute("src")).toBe(`data:image/png;base64,${Buffer.from(PNG.subarray(0, 30)).toString("base64")}`);
    expect(log[0]).toBe("The archive ends before its closing boundary; its last part may be cut short.");
  });

  it("rewrites srcset, style attributes, style elements and cid references", () => {
    const { doc } = convert(
      archive([
        {
          type: "text/html",
          location: `${BASE}p.html`,
          body: '<style>p{background:url("a.png")}</style><img srcset="a.png 1x, gone.png 2x, data:image/gif;base64,R0lG 3x" style="background:url(cid:pic%40x)"><img srcset="gone.png">',
        },
        { type: "image/png", location: `${BASE}a.png`, id: "PIC@x", body: PNG },
      ]),
    );
    const uri = `data:image/png;base64,${Buffer.from(PNG).toString("base64")}`;
    const [first, second] = doc.querySelectorAll("img");
    expect(first!.getAttribute("srcset")).toBe(`${uri} 1x, data:image/gif;base64,R0lG 3x`);
    expect(first!.getAttribute("style")).toBe(`background:url("${uri}")`);
    expect(second!.hasAttribute("srcset")).toBe(false);
    expect(doc.querySelector("style")!.textContent).toBe(`p{background:url("${uri}")}`);
  });

  it("follows a base element and the part's own Content-Base", () => {
    const { doc } = convert(
      archive([
        { type: "text/html", location: "page.html", headers: ["Content-Base: https://a.example/x/"], body: '<img id="one" src="p.png"><base href="/y/"><img id="two" src="p.png">' },
        { type: "image/png", location: "https://a.example/x/p.png", body: PNG.subarray(0, 3) },
        { type: "image/png", location: "https://a.example/y/P.PNG", body: PNG.subarray(0, 6) },
      ]),
    );
    expect(doc.querySelector("#one")!.getAttribute("src")).toBe(`data:image/png;base64,${Buffer.from(PNG.subarray(0, 3)).toString("base64")}`);
    // Looked up exactly first, then in lower case.
    expect(doc.querySelector("#two")!.getAttribute("src")).toBe(`data:image/png;base64,${Buffer.from(PNG.subarray(0, 6)).toString("base64")}`);
  });

  it("takes the page named by the start parameter", () => {
    const { html } = convert(
      archive(
        [
          { type: "text/html", location: `${BASE}a.html`, body: "first" },
          { type: "text/html", location: `${BASE}b.html`, id: "main@x", body: "second" },
        ],
        { start: "main@x" },
      ),
    );
    expect(html.endsWith("second")).toBe(true);
  });
});

describe("hostile pages stay inert", () => {
  it("drops handlers, javascript: addresses, srcdoc and scriptable frames", () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>';
    const { doc, html } = convert(
      archive([
        {
          type: "text/html",
          location: `${BASE}p.html`,
          body: [
            '<body onload="a()" ONCLICK=b()>',
            '<a id="j1" href="javascript:alert(1)">1</a>',
            '<a id="j2" href="jav&#x09;ascript:alert(2)">2</a>',
            '<a id="j3" href=" &#10;JaVaScRiPt:alert(3)">3</a>',
            '<svg><a id="j4" xlink:href="javascript:alert(4)">4</a></svg>',
            '<form id="f" action="javascript:alert(5)"></form>',
            '<iframe id="d" src="data:text/html,<script>alert(6)</script>"></iframe>',
            '<iframe id="s" srcdoc="<script>alert(7)</script>"></iframe>',
            '<object id="o" data="pic.svg"></object>',
            '<img id="i" src="pic.svg" onerror="alert(8)">',
            '<svg><script>alert(9)</script></svg>',
            "</body>",
          ].join(""),
        },
        { type: "image/svg+xml", location: `${BASE}pic.svg`, body: svg },
      ]),
    );
    const attributes = [...doc.querySelectorAll("*")].flatMap((e) => e.getAttributeNames().map((a) => [e.id, a, e.getAttribute(a)]));
    expect(attributes.filter(([, a]) => a!.startsWith("on") || a === "srcdoc")).toEqual([]);
    expect(html).not.toMatch(/javascript|alert\(\d\)<|<script/i);
    for (const id of ["j1", "j2", "j3", "j4"]) expect(doc.getElementById(id)!.getAttributeNames().filter((a) => a.endsWith("href"))).toEqual([]);
    expect(doc.getElementById("f")!.hasAttribute("action")).toBe(false);
    expect(doc.getElementById("d")!.hasAttribute("src")).toBe(false);
    expect(doc.getElementById("o")!.hasAttribute("data")).toBe(false);
    // A picture may be SVG: an image context runs nothing.
    expect(doc.getElementById("i")!.getAttribute("src")).toBe(`data:image/svg+xml;base64,${b64(svg)}`);
  });

  it("stops frames within frames at the memory limit with a sentence", () => {
    // Each page frames the next one twice: the text doubles at every level.
    const levels = 14;
    const parts: Part[] = [];
    for (let n = 0; n < levels; n++) {
      const next = n + 1 < levels ? `<iframe src="p${n + 1}.html"></iframe><iframe src="p${n + 1}.html"></iframe>` : "end".repeat(100);
      parts.push({ type: "text/html", location: `${BASE}p${n}.html`, body: next });
    }
    const bytes = archive(parts);
    const limit = 4 * 1048576;
    expect(() => convert(bytes, { limitBytes: limit })).toThrow(tooLargeMessage(limit));
    expect(tooLargeMessage(limit)).toMatch(/^This web archive grows beyond the 4 MB memory limit in Settings/);
    // Fewer levels fit.
    expect(convert(archive(parts.slice(-4)), { limitBytes: limit }).html).toContain("<iframe src=\"data:text/html;base64,");
  });
});

describe("parsing", () => {
  it.each([
    ["empty", new Uint8Array(0), "This web archive is empty."],
    ["no headers", Buffer.from("<html>hello</html>"), "This file is not a web archive: it does not start with the headers an MHT or MHTML file has."],
    ["no boundary", Buffer.from("Content-Type: multipart/related\r\n\r\n--x\r\n"), "This web archive is damaged: its header does not name the boundary between its parts."],
    [
      "boundary absent",
      Buffer.from('Content-Type: multipart/related; boundary="b"\r\n\r\n--bb\r\nx--b\r\n'),
      "This web archive is damaged: the boundary named in its header does not appear in the file, so its parts cannot be told apart.",
    ],
    ["no page", archive([{ type: "image/png", location: "a.png", body: PNG }]), "This web archive holds no web page: none of its parts is HTML."],
    [
      "nested nine deep",
      Buffer.from(Array.from({ length: 9 }, (_, n) => `Content-Type: multipart/mixed; boundary="b${n}"\r\n\r\n--b${n}\r\n`).join("") + "Content-Type: text/html\r\n\r\nx"),
      "This web archive is damaged: the boundary named in its header does not appear in the file, so its parts cannot be told apart.",
    ],
  ])("%s", (_, bytes, message) => {
    expect(() => parseWebArchive(new Uint8Array(bytes), () => {})).toThrow(message);
  });

  it("reads eight levels of nesting", () => {
    const text = Array.from({ length: 8 }, (_, n) => `Content-Type: multipart/mixed; boundary="b${n}"\r\n\r\n--b${n}\r\n`).join("") + "Content-Type: text/html\r\n\r\ndeep";
    const parsed = parseWebArchive(Uint8Array.from(Buffer.from("\xEF\xBB\xBF\r\n" + text, "latin1")), () => {});
    expect(new TextDecoder().decode(parsed.root.bytes)).toBe("deep");
    expect(parsed.root.name).toBe("part 1");
  });

  it.each([
    ["quoted-printable", "caf=C3=A9 =\r\nsoft  \r\nend=3D", "café soft\r\nend="],
    ["base64 with noise and no padding", "Y2Fm\r\nw6k*", "café"],
    ["base64 with a dangling character", "Y2Fmw6kx2", "café1"],
    ["7bit", "as is\r\n", "as is\r\n"],
  ])("decodes %s", (encoding, body, expected) => {
    const cte = encoding.split(" ")[0]!;
    const bytes = archive([{ type: "text/plain; charset=utf-8", location: "t.txt", encoding: cte, raw: true, body }, { type: "text/html", location: "p.html", body: "p" }]);
    const part = parseWebArchive(bytes, () => {}).parts[0]!;
    expect(new TextDecoder().decode(part.bytes)).toBe(expected);
  });

  it("keeps every byte value of a binary part", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const bytes = archive([{ type: "application/octet-stream", location: "b.bin", encoding: "binary", raw: true, body: all }, { type: "text/html", location: "p.html", body: "p" }]);
    expect([...parseWebArchive(bytes, () => {}).parts[0]!.bytes]).toEqual([...all]);
  });

  it("turns WebKit's Windows-1252 text of the archive back into its bytes", () => {
    // Node's decoder reads windows-1252 as Latin-1; WebKit's maps 0x80-0x9F
    // elsewhere. iconv-lite's table stands in for WebKit's (its five
    // undefined bytes aside, which WebKit maps to themselves).
    const high = Uint8Array.from({ length: 32 }, (_, i) => 0x80 + i);
    const text = iconv.decode(Buffer.from(high), "windows1252");
    const defined = [...high].filter((_, i) => text[i] !== "\ufffd");
    expect([...binaryToBytes(text.replace(/\ufffd/g, ""))]).toEqual(defined);
    expect([...binaryToBytes("\u0081\u00ff\u0000")]).toEqual([0x81, 0xff, 0]);
  });

  it("logs a part that cannot be decoded and keeps going", () => {
    const log: string[] = [];
    const bytes = archive([{ type: "image/png", location: "bad.png", encoding: "base64", body: "" }, { type: "text/html", location: "p.html", body: '<img src="bad.png">' }]);
    const html = webArchiveToHtml(bytes, (l) => log.push(l));
    expect(html).toContain('<img src="data:image/png;base64,">');
    expect(log).toContain("Embedded 1 of the archive's files in the page");
  });

  it("reads folded, repeated and colon-less header lines", () => {
    const headers = parseHeaders("Content-Location: https://a.example/very/\r\n long.html\r\nX-One: a\r\n\tb\r\nx-one: second\r\nnonsense\r\n: empty\r\n");
    expect(headers.get("content-location")).toBe("https://a.example/very/long.html");
    expect(headers.get("x-one")).toBe("a b");
    expect([...headers.keys()]).toEqual(["content-location", "x-one"]);
  });

  it("splits content types at semicolons outside quotes", () => {
    const type = parseContentType(' Multipart/Related ; BOUNDARY="a;\\"b" ; type=text/html; boundary=second');
    expect(type.type).toBe("multipart/related");
    expect(Object.fromEntries(type.params)).toEqual({ boundary: 'a;"b', type: "text/html" });
  });

  it.each([
    ["delimiters need a line start", "x--b\r\n--b\r\none\r\n--b--", ["one"], true],
    ["trailing blanks are allowed", "--b  \r\none\n--b\t\r\ntwo\r\n--b-- \r\nepilogue", ["one", "two"], true],
    ["a longer word is no delimiter", "--b\r\none\r\n--bc\r\n--b--", ["one\r\n--bc"], true],
    ["unclosed keeps the tail", "--b\r\none\r\n--b\r\ntwo", ["one", "two"], false],
  ])("split: %s", (_, body, sections, closed) => {
    expect(splitMultipartBody(body, "b")).toEqual({ sections, closed });
  });

  it("decodes attribute entities", () => {
    expect(decodeEntities("&amp;&lt&gt;&quot;&apos;&nbsp;&#65;&#x42;&#x110000;&bogus;")).toBe("&<>\"'\u00a0AB&#x110000;&bogus;");
  });

  it("falls back from an unknown label, then from UTF-8 to Windows-1252", () => {
    const log: string[] = [];
    const html = webArchiveToHtml(archive([{ type: "text/html; charset=x-nonsense", location: "p.html", body: Uint8Array.from([0x63, 0x61, 0x66, 0xe9]) }]), (l) => log.push(l));
    expect(html.endsWith("café")).toBe(true);
    expect(log[0]).toBe('Unknown text encoding "x-nonsense" in p.html');
  });
});

describe("convertWebArchive", () => {
  it("refuses other targets naming them", async () => {
    await expect(convertWebArchive(new File(["x"], "a.mht"), "pdf", () => {}, null)).rejects.toThrow("A web archive converts to PDF by way of HTML");
  });

  it("answers one HTML page named after the input", async () => {
    URL.createObjectURL = () => "blob:test";
    const bytes = archive([{ type: "text/html", location: "p.html", body: "<p>é</p>" }]);
    const out = await convertWebArchive(new File([bytes as BlobPart], "Saved.page.MHTML"), "html", () => {}, null);
    expect(out.filename).toBe("Saved.page.html");
    expect(out.blob.type).toBe("text/html;charset=utf-8");
    expect(new TextDecoder().decode(await readBytes(out.blob))).toContain("<p>é</p>");
  });
});

describe("base64Of", () => {
  it.each([0, 1, 2, 3, 4, 5, 255, 256, 24576, 24577, 100_000])("matches Node's encoder for %i bytes", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 151 + 7) & 0xff);
    expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
