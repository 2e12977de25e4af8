import { describe, expect, it } from "vitest";
import { declaresEntities, sanitizeSvgForPreview } from "./svgSanitize";

const svg = (body: string, attrs = 'width="40" height="20"') => `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" ${attrs}>${body}</svg>`;
const shown = (text: string) => new DOMParser().parseFromString(sanitizeSvgForPreview(text), "image/svg+xml");

describe("sanitizeSvgForPreview", () => {
  it("keeps the drawing, sized to its box", () => {
    const doc = shown(svg('<path d="M0 0h10v10z" fill="#123456"/><g><circle cx="5" cy="5" r="2" fill="url(#grad)"/></g>'));
    const root = doc.documentElement;
    expect(root.getAttribute("viewBox")).toBe("0 0 40 20");
    expect(root.getAttribute("width")).toBe("100%");
    expect(root.getAttribute("height")).toBe("100%");
    expect(root.getAttribute("preserveAspectRatio")).toBe("xMidYMid meet");
    expect(root.getAttribute("draggable")).toBe("false");
    expect(doc.querySelectorAll("path, circle")).toHaveLength(2);
    expect(doc.querySelector("circle")!.getAttribute("fill")).toBe("url(#grad)");
  });

  it("keeps a viewBox and an aspect rule it already has", () => {
    const root = shown(svg("<rect width='1' height='1'/>", 'viewBox="1 2 3 4" preserveAspectRatio="none" width="9" height="9"')).documentElement;
    expect(root.getAttribute("viewBox")).toBe("1 2 3 4");
    expect(root.getAttribute("preserveAspectRatio")).toBe("none");
  });

  it.each([
    ["a script element", "<script>alert(1)</script><rect/>", /script|alert/],
    ["an event attribute", '<rect onclick="alert(1)" onload="x()"/>', /onclick|onload|alert/],
    ["foreignObject with HTML", '<foreignObject><div xmlns="http://www.w3.org/1999/xhtml"><img src="http://127.0.0.1:9/x"/></div></foreignObject><rect/>', /foreignObject|img|127\.0\.0\.1/],
    ["a javascript: link", '<a href="javascript:alert(1)"><rect/></a>', /javascript/],
    ["a data:text/html link", '<a xlink:href="data:text/html,&lt;script&gt;1&lt;/script&gt;"><rect/></a>', /data:text/],
    ["use of an external file", '<use href="other.svg#shape"/><use xlink:href="http://127.0.0.1:9/a.svg#b"/><rect/>', /other\.svg|127\.0\.0\.1/],
    ["an external image", '<image href="http://127.0.0.1:9/p.png" width="5" height="5"/>', /127\.0\.0\.1/],
    ["a style element with a remote url", "<style>rect { fill: url(http://127.0.0.1:9/f.svg#x) }</style><rect/>", /<style|127\.0\.0\.1/],
    ["a remote url in an attribute", '<rect fill="url(\'http://127.0.0.1:9/f.svg#x\')" style="filter: url(https://127.0.0.1/f)"/>', /127\.0\.0\.1/],
    ["animation that rewrites a link", '<a href="#x"><set attributeName="href" to="javascript:alert(1)"/><animate attributeName="href" values="javascript:alert(1)"/><rect/></a>', /javascript|<set|<animate/],
    ["an iframe, object and embed", '<iframe src="x"/><object data="x"/><embed src="x"/><rect/>', /iframe|<object|embed/],
    ["metadata", "<metadata>secret</metadata><rect/>", /metadata|secret/],
  ])("drops %s", (_name, body, forbidden) => {
    const out = sanitizeSvgForPreview(svg(body));
    expect(out).not.toBe("");
    expect(out).not.toMatch(forbidden);
    expect(out).toMatch(/^<svg /);
  });

  it("keeps in-document links", () => {
    const out = sanitizeSvgForPreview(svg('<a href="#part"><rect id="part" width="1" height="1"/></a>'));
    expect(out).toContain('href="#part"');
  });

  it.each([
    ["text that is not XML", "<svg><rect></svg>"],
    ["another root", '<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>'],
    ["an empty text", ""],
    ["no text", null],
  ])("gives nothing for %s", (_name, text) => {
    expect(sanitizeSvgForPreview(text)).toBe("");
  });
});

describe("documents that declare entities", () => {
  // A few hundred bytes of nested entities expand to gigabytes in the engine's parser.
  const laughs =
    '<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">' +
    '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><svg xmlns="http://www.w3.org/2000/svg"><text>&c;</text></svg>';
  it.each([
    ["nested entities", laughs, true],
    ["one external entity", '<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]><svg xmlns="http://www.w3.org/2000/svg">&x;</svg>', true],
    ["a doctype without a subset", '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd"><svg xmlns="http://www.w3.org/2000/svg"/>', false],
    ["the words in the body only", '<svg xmlns="http://www.w3.org/2000/svg"><text>&lt;!ENTITY</text></svg>', false],
  ])("%s", (_name, text, refused) => {
    expect(declaresEntities(text)).toBe(refused);
    if (refused) expect(sanitizeSvgForPreview(text)).toBe("");
  });
});
