// The e-mail converters on real messages: a hostile Internet message, Outlook
// fixtures (tests/fixtures/email, see its README), and buildEml re-read by
// postal-mime and by Python's email package.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import PostalMime from "postal-mime";
import { beforeAll, describe, expect, it } from "vitest";
import { hostileEml, HOSTILE_SUBJECT, RED_PNG_BASE64 } from "../../../tests/fixtures/email/hostile_eml.mjs";
import { readBytes } from "../converter/files";
import { convertEmailToHtml, convertEmailToText, convertEmlToMsg, convertMsgToEml, EML_TO_MSG_REFUSAL } from "./convert";
import { email_local } from "./driver";
import { base64Lines, buildEml } from "./eml";
import { attachmentBytes, type EmailMessage, parseEmailFile, parseEml, parseMsg, separateHeaders, UNSUPPORTED_EMAIL } from "./message";
import { escapeHtml } from "./escape";
import { EMAIL_RENDER_CSP, emailOptions } from "./options";
import { inlineEmailImages, keepOwnParts } from "./view";

const FIXTURES = join(__dirname, "../../../tests/fixtures/email");
const TRAP = "http://198.51.100.7:8080";
const fixture = (name: string) => new Uint8Array(readFileSync(join(FIXTURES, name)));
const asFile = (name: string, bytes: Uint8Array | string) => new File([bytes as BlobPart], name);
const noLog = () => {};
// jsdom's Blob has no text().
const blobText = async (blob: Blob) => new TextDecoder().decode(await readBytes(blob));

beforeAll(() => {
  // jsdom has no blob URLs; the converters only hand the URL on.
  URL.createObjectURL = () => "blob:test";
});

const htmlOf = async (name: string, bytes: Uint8Array | string) => {
  const out = await convertEmailToHtml(asFile(name, bytes), noLog);
  return { out, text: await blobText(out.blob), doc: new DOMParser().parseFromString(await blobText(out.blob), "text/html") };
};

describe("emailOptions", () => {
  it.each([
    [[], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages"], { downloadImages: true, width: 800, scale: 2 }],
    [["--downloadImages", "-width", "1200"], { downloadImages: true, width: 1200, scale: 2 }],
    [["-downloadImages", "off"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages", "NO"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages=0"], { downloadImages: false, width: 800, scale: 2 }],
    [["-downloadImages", "yes"], { downloadImages: true, width: 800, scale: 2 }],
    [["-width", "2000", "-scale", "3"], { downloadImages: false, width: 800, scale: 3 }],
    [["-width", "399", "-scale", "5"], { downloadImages: false, width: 800, scale: 2 }],
    [["-width", "400", "-scale", "1"], { downloadImages: false, width: 400, scale: 1 }],
    [["--width=1600px", "--scale=4x"], { downloadImages: false, width: 1600, scale: 4 }],
    [["-width", "-scale", "3"], { downloadImages: false, width: 800, scale: 3 }],
  ])("%j", (args, expected) => {
    expect(emailOptions(args)).toEqual(expected);
  });
});

describe("a hostile Internet message", () => {
  const eml = hostileEml(TRAP);

  it("becomes a saved page under the render policy that holds no active content", async () => {
    const { out, text, doc } = await htmlOf("Hostile.EML", eml);
    expect(out.filename).toBe("Hostile.html");
    expect(out.mimeType).toBe("text/html");
    // The policy is the first thing in the head, before any byte of the message.
    const first = doc.head.firstElementChild!;
    expect(first.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(first.getAttribute("content")).toBe(EMAIL_RENDER_CSP);
    expect(text.indexOf("Content-Security-Policy")).toBeLessThan(text.indexOf("Hello from the body"));
    expect(doc.title).toBe(HOSTILE_SUBJECT);
    expect(doc.querySelectorAll("script, iframe, frame, object, embed, base, link, form").length).toBe(0);
    expect([...doc.querySelectorAll("meta")].map((m) => m.getAttribute("http-equiv"))).toEqual(["Content-Security-Policy", null]);
    const handlers = [...doc.querySelectorAll("*")].flatMap((e) => e.getAttributeNames().filter((a) => a.startsWith("on")));
    expect(handlers).toEqual([]);
    expect(doc.querySelector("#js")?.getAttribute("href") ?? null).toBeNull();
    expect(text).not.toMatch(/__mailRan/);
    // The inline picture is embedded; the remote one stays, blocked by the policy.
    expect(doc.querySelector("#logo")!.getAttribute("src")).toBe(`data:image/png;base64,${RED_PNG_BASE64}`);
    expect(doc.querySelector("#remote")!.getAttribute("src")).toBe(`${TRAP}/remote.png`);
    // The head's style survives; the header block shows the decoded names.
    expect(text).toContain(".shout { font-weight: bold; }");
    expect(doc.querySelector("h2")!.textContent).toBe(HOSTILE_SUBJECT);
    expect(doc.body.textContent).toContain("Mallory Müller");
    expect(doc.body.innerHTML).toContain('<span>Bo Lind</span> &lt;<a href="mailto:bo@example.org">bo@example.org</a>&gt;; cy@example.org');
  });

  it("becomes text with its header lines and plain body", async () => {
    const out = await convertEmailToText(asFile("hostile.eml", eml), noLog);
    const lines = (await blobText(out.blob)).split("\n");
    expect(out.filename).toBe("hostile.txt");
    expect(lines.slice(0, 4)).toEqual([
      `Subject: ${HOSTILE_SUBJECT}`,
      "From: Mallory Müller <mallory@example.org>",
      "To: Bo Lind <bo@example.org>,  <cy@example.org>",
      "Cc: Dee <dee@example.org>",
    ]);
    expect(lines[4]).toBe(`Date: ${new Date("Tue, 05 Mar 2024 14:30:00 +0000").toLocaleString()}`);
    expect(lines.slice(5, 8)).toEqual(["", "---", ""]);
  });

  it("logs how its inline picture was found", async () => {
    const log: string[] = [];
    await convertEmailToHtml(asFile("hostile.eml", eml), (l) => log.push(l));
    expect(log).toEqual([
      "Parsing email file...",
      "Generating HTML...",
      "Processing 1 attachments for embedded images...",
      "Attachment 0: (unnamed), mimeType: image/png, contentId: <logo@mail.example>",
      "Replacing 1 occurrences of cid:logo@mail.example",
      "Embedded 1 inline image attachment(s)",
      "Email to HTML conversion complete",
    ]);
  });
});

describe("Outlook messages", () => {
  it("shows a plain body's markup literally", async () => {
    const { doc } = await htmlOf("plain-bold.msg", fixture("plain-bold.msg"));
    const body = doc.querySelector(".email-body")!;
    expect(body.querySelector("b")).toBeNull();
    expect(body.querySelector("pre")!.textContent).toBe("Keep <b>this</b> literal & plain.");
  });

  it.each([
    ["no-body.msg", 0],
    ["no-body-attachments.msg", 2],
  ])("%s gets the no-body note", async (name, attachments) => {
    const message = parseMsg(fixture(name));
    expect(message.html).toContain("<strong>Note:</strong> This MSG file has no readable body content.");
    expect(message.html.includes(`The email contains ${attachments} attachment(s) that may contain the message content.`)).toBe(attachments > 0);
    expect(message.html).not.toMatch(/contains 0 attachment/);
    expect(message.text).toBe(
      "Note: This MSG file has no readable body content." + (attachments ? `\nThe email contains ${attachments} attachment(s).` : ""),
    );
    expect(message.attachments.map((a) => a.contentDisposition)).toEqual(Array(attachments).fill("attachment"));
  });

  it("decodes an HTML body in the message's code page", async () => {
    const { doc } = await htmlOf("cp1252.msg", fixture("cp1252.msg"));
    expect(doc.querySelector(".email-body p")!.textContent).toBe("Café – naïve");
  });

  it("reads senders, recipients and attachments", () => {
    const message = parseMsg(fixture("two-attachments.msg"));
    expect(message.subject).toBe("Zwei Anhänge");
    expect(message.from).toEqual({ name: "Ana Díaz", address: "ana@example.org" });
    expect(message.to).toEqual([{ name: "Bo Lind", address: "bo@example.org" }]);
    expect(message.cc).toEqual([{ name: "Cy Ng", address: "cy@example.org" }]);
    expect(message.attachments.map(({ filename, mimeType, contentId, contentDisposition }) => ({ filename, mimeType, contentId, contentDisposition }))).toEqual([
      { filename: 'report "final".pdf', mimeType: "application/pdf", contentId: "", contentDisposition: "attachment" },
      { filename: "dot.png", mimeType: "image/png", contentId: "dot@fixture", contentDisposition: "inline" },
    ]);
  });
});

function pythonReads(eml: string) {
  const script = [
    "import email, email.policy, json, sys, hashlib",
    "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)",
    "out = {'subject': str(m['subject']), 'from': str(m['from']), 'to': str(m['to']), 'type': m.get_content_type(), 'defects': [str(d) for d in m.defects]}",
    "out['text'] = m.get_body(('plain',)).get_content()",
    "out['html'] = m.get_body(('html',)).get_content()",
    "out['attachments'] = [[p.get_filename(), p.get_content_type(), p.get_content_disposition(), p['content-id'], hashlib.sha256(p.get_content()).hexdigest()] for p in m.iter_attachments()]",
    "print(json.dumps(out))",
  ].join("\n");
  return JSON.parse(execFileSync("python3", ["-c", script], { input: eml, encoding: "utf8" }));
}

const sha256 = async (bytes: Uint8Array) =>
  Buffer.from(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>)).toString("hex");

describe("MSG to EML", () => {
  it("writes two attachments that Python and postal-mime read back byte for byte", async () => {
    const out = await convertMsgToEml(asFile("two-attachments.MSG", fixture("two-attachments.msg")), noLog);
    expect(out.filename).toBe("two-attachments.eml");
    expect(out.mimeType).toBe("message/rfc822");
    const eml = await blobText(out.blob);
    expect(eml).toContain('Content-Type: multipart/mixed; boundary="MRV-MIXED-msg-export"');
    expect(eml.split("\r\n").every((line) => line.length <= 76 || !/^[A-Za-z0-9+/=]+$/.test(line))).toBe(true);
    expect(eml.replace(/\r\n/g, "")).not.toMatch(/\n/);
    const sources = parseMsg(fixture("two-attachments.msg")).attachments;
    const digests = await Promise.all(sources.map((a) => sha256(attachmentBytes(a.content))));

    const py = pythonReads(eml);
    expect(py.defects).toEqual([]);
    expect(py.subject).toBe("Zwei Anhänge");
    expect(py.from).toBe("Ana Díaz <ana@example.org>");
    expect(py.to).toBe("Bo Lind <bo@example.org>");
    expect(py.type).toBe("multipart/mixed");
    expect(py.text).toBe("See the two files.");
    expect(py.html).toBe("<p>See the <i>two</i> files.</p>");
    expect(py.attachments).toEqual([
      ["report _final_.pdf", "application/pdf", "attachment", null, digests[0]],
      ["dot.png", "image/png", "inline", "<dot@fixture>", digests[1]],
    ]);

    const back = await PostalMime.parse(eml, { attachmentEncoding: "arraybuffer" });
    expect(back.subject).toBe("Zwei Anhänge");
    expect(back.attachments.map((a) => [a.filename, a.mimeType, a.contentId ?? null])).toEqual([
      ["report _final_.pdf", "application/pdf", null],
      ["dot.png", "image/png", "<dot@fixture>"],
    ]);
    expect(await Promise.all(back.attachments.map((a) => sha256(new Uint8Array(a.content as ArrayBuffer))))).toEqual(digests);
  });

  it("refuses EML to MSG with its explanation", async () => {
    await expect(convertEmlToMsg(asFile("a.eml", "x"), noLog)).rejects.toThrow(EML_TO_MSG_REFUSAL);
    await expect(email_local(asFile("a.eml", "x"), "msg", null, noLog, [], null, null)).rejects.toThrow(EML_TO_MSG_REFUSAL);
  });
});

const message = (over: Partial<EmailMessage> = {}): EmailMessage => ({
  subject: "Hello",
  from: { name: "Ana", address: "ana@example.org" },
  to: [],
  cc: [],
  date: "",
  html: "",
  text: "hi",
  attachments: [],
  ...over,
});

describe("buildEml", () => {
  const header = (eml: string, name: string) => eml.split("\r\n").find((l) => l.startsWith(`${name}: `));

  it.each([
    ["plain ASCII stays as written", "Quarterly report", "Subject: Quarterly report"],
    ["non-ASCII is one UTF-8 encoded word", "Grüße", `Subject: =?UTF-8?B?${Buffer.from("Grüße").toString("base64")}?=`],
    ["line ends cannot start a header", "Hi\r\nBcc: eve@example.org", "Subject: Hi Bcc: eve@example.org"],
    ["empty stays empty", "", "Subject: "],
  ])("subject: %s", (_, subject, line) => {
    const eml = buildEml(message({ subject }));
    expect(header(eml, "Subject")).toBe(line);
    expect(eml.split("\r\n").filter((l) => l.startsWith("Bcc:"))).toEqual([]);
  });

  it.each([
    ["msg-export", "MRV-ALT-msg-export"],
    ['a"b\r\n;c', "MRV-ALT-abc"],
    ["\r\n", "MRV-ALT-message"],
  ])("boundary id %j", (id, boundary) => {
    const eml = buildEml(message(), id);
    expect(eml).toContain(`Content-Type: multipart/alternative; boundary="${boundary}"`);
    expect(eml).toContain(`--${boundary}--`);
  });

  it("keeps attachment headers in one line and the type to a safe token", () => {
    const eml = buildEml(
      message({
        attachments: [
          { filename: 'x"\\\r\ny.bin', mimeType: "text/html; charset=x\r\nX-Evil: 1", content: [1, 2, 3], contentId: "", contentDisposition: "" },
          { filename: "", mimeType: "image/png", content: new Uint8Array(200).fill(7), contentId: "<pic@x>", contentDisposition: "" },
        ],
      }),
    );
    expect(eml).toContain('Content-Type: application/octet-stream; name="x__ y.bin"');
    expect(eml).not.toContain("X-Evil");
    expect(eml).toContain('Content-Disposition: inline; filename="attachment.bin"\r\nContent-ID: <pic@x>');
    expect(pythonReads(eml).defects).toEqual([]);
  });

  it("cuts base64 into lines of 76", () => {
    expect(base64Lines(new Uint8Array(57)).map((l) => l.length)).toEqual([76]);
    expect(base64Lines(new Uint8Array(58)).map((l) => l.length)).toEqual([76, 4]);
    expect(base64Lines(new Uint8Array(0))).toEqual([]);
  });
});

describe("escapeHtml", () => {
  it.each([
    ["&", "&amp;"],
    ["<", "&lt;"],
    [">", "&gt;"],
    ['"', "&quot;"],
    ["'", "&#39;"],
    ["&amp;", "&amp;amp;"],
    ['<img src=x onerror="a(\'b\')">', "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;"],
    ["plain text, 100% ✓ ü / \\ `", "plain text, 100% ✓ ü / \\ `"],
    ["", ""],
  ])("%j → %j", (text, escaped) => expect(escapeHtml(text)).toBe(escaped));

  it("gives text that an HTML parser reads back as the same text, in an element and in an attribute", () => {
    const text = `a<b>&c"d'e</b>`;
    const doc = new DOMParser().parseFromString(`<p title="${escapeHtml(text)}">${escapeHtml(text)}</p>`, "text/html");
    expect(doc.querySelector("p")!.textContent).toBe(text);
    expect(doc.querySelector("p")!.getAttribute("title")).toBe(text);
    expect(doc.querySelector("b")).toBeNull();
  });
});

describe("carelessly written messages keep their body", () => {
  const bytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const mixed = (part: string) =>
    `From: a@example.org\r\nSubject: hi\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n${part}\r\n--b--\r\n`;
  it.each([
    ["a text type without subtype", "From: a@example.org\r\nSubject: hi\r\nContent-Type: text\r\n\r\nHello body\r\n", "hi", "Hello body"],
    ["an unreadable type", "From: a@example.org\r\nSubject: hi\r\nContent-Type: ???\r\n\r\nHello body\r\n", "hi", "Hello body"],
    ["an empty type", "Subject: hi\r\nContent-Type:\r\n\r\nHello body\r\n", "hi", "Hello body"],
    ["a part typed text, in its own charset", mixed("Content-Type: text; charset=iso-8859-1\r\n\r\nGr\xfc\xdfe"), "hi", "Grüße"],
    ["no empty line after the headers", "From: a@example.org\r\nSubject: hi\r\nFirst body line\r\nSecond line\r\n", "hi", "First body line\nSecond line"],
    ["no empty line, LF ends", "Subject: hi\nDear Sir: hello\nSecond line\n", "hi", "Dear Sir: hello\nSecond line"],
    ["no headers at all", "First body line\r\nSecond line\r\nThird\r\n", "", "First body line\nSecond line\nThird"],
    ["a folded header, then the body", "Subject: hi\r\n there\r\nBody: line\r\n\r\nthe end\r\n", "hi there", "the end"],
  ])("%s", async (_name, raw, subject, body) => {
    const message = await parseEml(bytes(raw));
    expect(message.subject).toBe(subject);
    expect(message.text.trim()).toBe(body);
    expect(message.attachments).toEqual([]);
  });

  it("leaves a well-formed message's bytes alone", () => {
    const well = bytes("Subject: hi\r\n\r\nbody\r\n");
    expect(separateHeaders(well)).toBe(well);
    expect(separateHeaders(bytes("Subject: hi\r\n"))).toEqual(bytes("Subject: hi\r\n"));
  });

  it("a named part of an odd type is still an attachment", async () => {
    const message = await parseEml(bytes(mixed('Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: application/x-thing; name="a.bin"\r\nContent-Disposition: attachment; filename="a.bin"\r\n\r\nxyz')));
    expect(message.text.trim()).toBe("body");
    expect(message.attachments.map((a) => [a.filename, a.mimeType])).toEqual([["a.bin", "application/x-thing"]]);
  });
});

describe("inline pictures", () => {
  const attachment = (mimeType: string, content: unknown) => ({ filename: "p", mimeType, content, contentId: "<ID.1>", contentDisposition: "inline" });

  it("embeds only plain image types, for every cid in any case", () => {
    const view = '<img src="cid:ID.1"><img src="CID:id.1"><img src="cid:IDx1">';
    expect(inlineEmailImages(view, [attachment("image/gif", [71, 73, 70])], noLog)).toBe(
      '<img src="data:image/gif;base64,R0lG"><img src="data:image/gif;base64,R0lG"><img src="cid:IDx1">',
    );
    expect(inlineEmailImages(view, [attachment('image/png" onload="x', [1])], noLog)).toBe(view);
    expect(inlineEmailImages(view, [attachment("text/html", [1])], noLog)).toBe(view);
  });

  it("reads every byte form and refuses others", () => {
    const bytes = [104, 105];
    for (const form of [bytes, new Uint8Array(bytes), new Uint8Array(bytes).buffer, new DataView(new Uint8Array(bytes).buffer)]) {
      expect([...attachmentBytes(form)]).toEqual(bytes);
    }
    for (const bad of ["hi", null, { length: 2 }, [1, "2"]]) expect(() => attachmentBytes(bad)).toThrow("Email attachment has no readable byte content");
  });
});

it("refuses other file types", async () => {
  await expect(parseEmailFile("mail.mbox", new Uint8Array([1]))).rejects.toThrow(UNSUPPORTED_EMAIL);
});

describe("the render frame keeps only the message's own parts", () => {
  // The canvas renderer loads pictures in the program's window: any other
  // address there could draw another file the window was given.
  const own = `data:image/png;base64,${RED_PNG_BASE64}`;
  const rows: [string, string][] = [
    ["a picture by address", `<img src="asset://localhost/home/user/secret.png">`],
    ["a picture set", `<img src="${own}" srcset="asset://localhost/secret.png 2x">`],
    ["an inline style", `<div style="background-image: url('asset://localhost/secret.png')">x</div>`],
    ["a style sheet", `<style>.a { background: url(asset://localhost/secret.png) } @import "asset://localhost/x.css";</style>`],
    ["an SVG picture", `<svg><image href="asset://localhost/secret.png"></image><use xlink:href="asset://localhost/s.svg#a"></use></svg>`],
    ["a table background", `<table background="morvane://localhost/secret.png"><tr><td>x</td></tr></table>`],
    ["a linked sheet and an object", `<link rel="stylesheet" href="asset://localhost/x.css"><object data="asset://localhost/x.pdf"></object>`],
    ["a video poster", `<video poster="asset://localhost/secret.png"></video>`],
  ];
  it.each(rows)("drops %s", (_name, html) => {
    const doc = document.implementation.createHTMLDocument("render");
    doc.body.innerHTML = `${html}<img id="own" src="${own}"><a id="link" href="https://example.org/">x</a>`;
    expect(keepOwnParts(doc)).toBeGreaterThan(0);
    const left = doc.documentElement.outerHTML;
    expect(left).not.toMatch(/asset:|morvane:/);
    expect(doc.getElementById("own")?.getAttribute("src")).toBe(own);
    expect(doc.getElementById("link")?.getAttribute("href")).toBe("https://example.org/");
  });
  it("leaves a message made of its own parts as it was", () => {
    const doc = document.implementation.createHTMLDocument("render");
    doc.body.innerHTML = `<p style="color: red">hi</p><img src="${own}"><div style="background: url('${own}')">x</div>`;
    const before = doc.body.innerHTML;
    expect(keepOwnParts(doc)).toBe(0);
    expect(doc.body.innerHTML).toBe(before);
  });
});
