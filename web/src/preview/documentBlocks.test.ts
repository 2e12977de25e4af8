// @vitest-environment node
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  documentReadLimit, htmlPreviewBlocks, markdownPreviewBlocks, readUrlWithinLimit, textDocumentBlocks, NO_TEXT_NOTICE,
} from "./documentBlocks";

const PNG = "iVBORw0KGgo=";
const resources = [
  { filename: "chart.png", url: "blob:morvane://localhost/1" },
  { filename: "photo one.JPG", url: "blob:morvane://localhost/2" },
  { filename: "remote.png", url: "https://example.invalid/remote.png" },
  // Names no reference may reach: folders and separators are refused before the lookup.
  { filename: "media/chart.png", url: "blob:morvane://localhost/3" },
  { filename: "..\\chart.png", url: "blob:morvane://localhost/4" },
  { filename: "../chart.png", url: "blob:morvane://localhost/5" },
  { filename: "chart\0.png", url: "blob:morvane://localhost/6" },
];

describe("markdownPreviewBlocks", () => {
  it("splits text around pictures found among the resources", () => {
    const md = 'Intro\n![A chart](./chart.png "Title")\nMiddle ![Photo](<photo%20one.JPG>) end';
    expect(markdownPreviewBlocks(md, resources)).toEqual([
      { text: "Intro\n" },
      { image: "blob:morvane://localhost/1", alt: "A chart", widthPercent: 100 },
      { text: "\nMiddle " },
      { image: "blob:morvane://localhost/2", alt: "Photo", widthPercent: 100 },
      { text: " end" },
    ]);
  });

  it.each([
    ["a picture missing from the resources", "![x](missing.png)"],
    ["a path with a folder", "![x](media/chart.png)"],
    ["a backslash", "![x](..\\chart.png)"],
    ["an encoded slash", "![x](..%2Fchart.png)"],
    ["a NUL", "![x](chart%00.png)"],
    ["a type that is no picture", "![x](chart.svg)"],
    ["a resource that is not a page object", "![x](remote.png)"],
    ["a target that does not decode", "![x](chart%E0%A4%A.png)"],
    ["a remote address", "![x](https://127.0.0.1:9/chart.png)"],
    ["a script address", "![x](javascript:alert(1))"],
  ])("keeps %s as text", (_, md) => {
    expect(markdownPreviewBlocks(`a ${md} b`, resources)).toEqual([{ text: `a ${md} b` }]);
  });
});

describe("htmlPreviewBlocks", () => {
  it("takes up to four inline raster pictures in either quote style and any case", () => {
    const img = (q: string, type = "png") => `<IMG alt=x SRC=${q}data:image/${type};base64,${PNG}${q}>`;
    const html = [img('"'), img("'", "jpeg"), img('"', "svg+xml"), img('"', "webp"), img('"', "gif"), img('"', "bmp")].join("");
    expect(htmlPreviewBlocks(html).map((b) => ("image" in b ? b.image.slice(0, 16) : b))).toEqual([
      "data:image/png;b", "data:image/jpeg;", "data:image/webp;", "data:image/gif;b",
    ]);
    expect(htmlPreviewBlocks(img('"'))[0]).toEqual({ image: `data:image/png;base64,${PNG}`, alt: "Embedded image", widthPercent: 100 });
  });

  it("without pictures shows the markup as text, scripts and handlers included, never as markup", () => {
    const html = '<script>window.__pwned=1</script><img src="http://127.0.0.1:9/a.png" onerror="x()"><p>Hi</p>';
    expect(htmlPreviewBlocks(html)).toEqual([{ text: html }]);
  });
});

describe("textDocumentBlocks", () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  it.each([
    ["an empty text", "", "txt"],
    ["blank lines", " \n\t\n", "csv"],
    ["an empty Markdown", "\n", "md"],
    ["HTML without pictures or text", "", "html"],
  ])("%s shows the OCR notice", (_, text, format) => {
    expect(textDocumentBlocks(bytes(text), format)).toEqual([{ notice: NO_TEXT_NOTICE }]);
  });

  it("shows the first 100,000 characters", () => {
    const blocks = textDocumentBlocks(bytes("é".repeat(100_005)), "TXT");
    expect((blocks[0] as { text: string }).text).toHaveLength(100_000);
  });

  it("caps reads per format within the in-memory limit", () => {
    const MiB = 1024 * 1024;
    expect([documentReadLimit("docx", 100 * MiB), documentReadLimit("HTML", 200 * MiB), documentReadLimit("md", 100 * MiB), documentReadLimit("html", 10 * MiB)]).toEqual([32 * MiB, 128 * MiB, 16 * MiB, 10 * MiB]);
  });
});

describe("readUrlWithinLimit against a loopback server", () => {
  let server: Server;
  let base = "";
  beforeAll(async () => {
    server = createServer((req, res) => {
      if (req.url === "/missing") {
        res.writeHead(404).end("no");
        return;
      }
      const size = Number(req.url!.slice(1));
      res.writeHead(200, { "content-type": "application/octet-stream" });
      // In pieces, so the limit is met while reading.
      let sent = 0;
      const piece = () => {
        if (sent >= size || res.destroyed) return void res.end();
        const n = Math.min(1000, size - sent);
        sent += n;
        res.write(Buffer.alloc(n, 65), piece);
      };
      piece();
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  it("reads up to the limit and refuses one byte more", async () => {
    expect((await readUrlWithinLimit(`${base}/5000`, 5000)).size).toBe(5000);
    await expect(readUrlWithinLimit(`${base}/5001`, 5000)).rejects.toThrow("Document preview exceeds the memory limit.");
  });

  it("refuses a failed answer and an unreachable address", async () => {
    await expect(readUrlWithinLimit(`${base}/missing`, 5000)).rejects.toThrow("Could not read this document.");
    await expect(readUrlWithinLimit("http://127.0.0.1:9/x", 5000)).rejects.toThrow("Could not read this document.");
  });

  it("an aborted read ends with an abort, not a sentence", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(readUrlWithinLimit(`${base}/10`, 5000, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
