// Bytes sent to a command as a request body instead of base64 in the channel,
// as a hostile page would send them: the write lands only where the same
// command through the channel may write, from the windows that may write,
// with the channel's own refusals; a body shorter or longer than it says
// writes nothing, also no hidden file beside the target.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { click, handOver, startConverter } from "./lib/converter_page.mjs";

/** POSTs `size` bytes (byte i is i % 251) with the given headers; answers {status, text} or {error}. */
const post = (session, headers, size) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const bytes = new Uint8Array(arguments[1]).map((_, i) => i % 251);
     fetch("/.command-body", { method: arguments[2], headers: arguments[0], body: arguments[2] === "POST" ? bytes : undefined })
       .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
    [headers, size, headers.method ?? "POST"],
  );

const headersFor = (command, args, length) => ({
  "X-Morvane-Command": command,
  "X-Morvane-Args": encodeURIComponent(JSON.stringify(args)),
  "X-Morvane-Length": String(length),
});

const pattern = (size) => Buffer.from(Array.from({ length: size }, (_, i) => i % 251));

describe("commands with a request body", () => {
  let session, tmp;
  const SIZE = 3 << 20;

  before(async () => {
    ({ session, tmp } = await startConverter({ scriptTimeout: 60000 }));
  });
  after(async () => {
    await session?.close();
  });

  async function ownedTemp(extension) {
    const made = await session.invoke("write_temp_file", { fileBytes: [1, 2, 3], extension });
    assert.ok(made.ok, JSON.stringify(made));
    return made.value;
  }
  const hiddenBeside = (folder) => readdirSync(folder).filter((name) => name.startsWith(".morvane-"));

  it("writes the body to an owned temporary file as the channel would, replacing and appending", async () => {
    const target = await ownedTemp("pdf");
    const written = await post(session, headersFor("plugin:fs|write_file", { path: target, options: { append: false } }, SIZE), SIZE);
    assert.deepEqual(written, { status: 200, text: "" });
    assert.ok(readFileSync(target).equals(pattern(SIZE)));
    const appended = await post(session, headersFor("plugin:fs|write_file", { path: target, options: { append: true } }, 300), 300);
    assert.deepEqual(appended, { status: 200, text: "" });
    assert.ok(readFileSync(target).equals(Buffer.concat([pattern(SIZE), pattern(300)])));
    assert.deepEqual(hiddenBeside(tmp), []);
  });

  it("refuses what the channel refuses, with the channel's sentence, and writes nothing", async () => {
    const opened = join(session.home.home, "report.pdf");
    writeFileSync(opened, "the user's own");
    await handOver(session, opened);
    const outside = join(session.home.home, "elsewhere.pdf");
    const cases = [
      ["a path outside every scope", { path: outside }],
      ["a path that leaves an owned file by ..", { path: `${await ownedTemp("pdf")}/../../elsewhere.pdf` }],
      ["a file the user only opened", { path: opened }],
      ["a file the user only opened, appended to", { path: opened, options: { append: true } }],
    ];
    for (const [name, args] of cases) {
      const channel = await session.invoke("plugin:fs|write_file", { ...args, data: "AAAA" });
      assert.equal(channel.ok, false, name);
      const body = await post(session, headersFor("plugin:fs|write_file", args, 1000), 1000);
      assert.deepEqual(body, { status: 403, text: channel.error }, name);
    }
    assert.equal(readFileSync(opened, "utf8"), "the user's own");
    assert.ok(!readdirSync(session.home.home).includes("elsewhere.pdf"));
  });

  it("takes only commands that take bytes, only by POST, and only with a length the body has", async () => {
    const target = await ownedTemp("pdf");
    const args = { path: target };
    const refusals = [
      ["a command without bytes", headersFor("plugin:fs|remove", args, 10), 10, 403, "Command plugin:fs|remove takes no request body"],
      ["text, not bytes", headersFor("plugin:fs|write_text_file", args, 10), 10, 403, "Command plugin:fs|write_text_file takes no request body"],
      ["an own command", headersFor("write_temp_file", args, 10), 10, 403, "Command write_temp_file takes no request body"],
      ["no length", { ...headersFor("plugin:fs|write_file", args, 10), "X-Morvane-Length": "" }, 10, 403, "The request body has no valid length"],
      ["arguments that are no object", { ...headersFor("plugin:fs|write_file", args, 10), "X-Morvane-Args": "%5B1%5D" }, 10, 403,
        "The request body's command has no valid arguments"],
      ["a body cut short", headersFor("plugin:fs|write_file", args, SIZE + 1), SIZE, 400, "The request body is shorter than its stated length"],
      ["a body longer than it says", headersFor("plugin:fs|write_file", args, SIZE - 1), SIZE, 400, "The request body is longer than its stated length"],
      ["a GET", { ...headersFor("plugin:fs|write_file", args, 0), method: "GET" }, 0, 405, "Only POST is accepted here"],
    ];
    for (const [name, headers, size, status, text] of refusals) {
      const { method, ...sent } = headers;
      const answer = await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const body = arguments[2] === "GET" ? undefined : new Uint8Array(arguments[1]);
         fetch("/.command-body", { method: arguments[2], headers: arguments[0], body })
           .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
        [sent, size, method ?? "POST"],
      );
      assert.deepEqual(answer, { status, text }, name);
    }
    assert.deepEqual([...readFileSync(target)], [1, 2, 3]);
    assert.deepEqual(hiddenBeside(tmp), []);
  });

  it("from a window without the file service, refuses as the channel does there", async () => {
    const target = await ownedTemp("pdf");
    await click(session, "log-line");
    await session.switchToLabel("log");
    try {
      const channel = await session.invoke("plugin:fs|write_file", { path: target, data: "AAAA" });
      assert.equal(channel.ok, false);
      const body = await post(session, headersFor("plugin:fs|write_file", { path: target }, 100), 100);
      assert.deepEqual(body, { status: 403, text: channel.error });
    } finally {
      await session.switchToLabel("main");
    }
    assert.deepEqual([...readFileSync(target)], [1, 2, 3]);
  });
});
