// Local files shown in the page through the asset scheme: nothing loads
// before the window admitted it, exactly the admitted files load after,
// ranges are served from deep inside a large file, and a video seeks (played, as media elements need, from the media server).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync, rmSync, symlinkSync, writeFileSync, writeSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { handOver, startConverter } from "./lib/converter_page.mjs";
import { waitFor } from "./lib/driver.mjs";

const REFUSED = "The preview file has not been selected for this window";

// The page's own address rule, run in the page (web/src/bridge/asset.ts is
// bundled, not importable here): every byte but unreserved ones and "/" encoded.
const ADDRESS = `const address = (p) => "asset://localhost" + Array.from(new TextEncoder().encode(p), (b) =>
  /[A-Za-z0-9\\-._~\\/]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0")).join("");`;

/** Loads the path into an <img>; answers "load" or "error". */
const imageLoad = (session, path) =>
  session.executeAsync(
    `${ADDRESS} const done = arguments[arguments.length - 1];
     const img = new Image(); img.onload = () => done("load"); img.onerror = () => done("error"); img.src = address(arguments[0]);`,
    [path],
  );

/** Fetches the path from the page; answers {status, headers, bytes} or {error}. */
const pageFetch = (session, path, { method = "GET", range = null } = {}) =>
  session.executeAsync(
    `${ADDRESS} const done = arguments[arguments.length - 1];
     const headers = arguments[2] ? { Range: arguments[2] } : {};
     fetch(address(arguments[0]), { method: arguments[1], headers }).then(async (r) => {
       const bytes = arguments[1] === "HEAD" ? [] : Array.from(new Uint8Array(await r.arrayBuffer()).slice(0, 64));
       done({ status: r.status, type: r.headers.get("content-type"), length: r.headers.get("content-length"),
              range: r.headers.get("content-range"), sniff: r.headers.get("x-content-type-options"), bytes });
     }, (e) => done({ error: String(e) }));`,
    [path, method, range],
  );

const allow = (session, path) => session.invoke("allow_portable_preview", { path });

describe("asset scheme", () => {
  let session, tmp, dir;
  const ffmpeg = (...args) => execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", ...args]);

  before(async () => {
    ({ session, tmp } = await startConverter({ scriptTimeout: 60000 }));
    dir = join(session.home.home, "files");
    mkdirSync(dir);
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", join(dir, "red.png"));
    for (const name of ["a*.png", "ab.png", "other.png"]) writeFileSync(join(dir, name), readFileSync(join(dir, "red.png")));
  });
  after(async () => {
    await session?.close();
  });

  it("an image and a fetch fail before allow_portable_preview and work after", async () => {
    const red = join(dir, "red.png");
    // With two files the window shows no preview of its own, so nothing but the call below admits red.png.
    const companion = join(dir, "companion.png");
    writeFileSync(companion, readFileSync(red));
    await handOver(session, red, companion);
    assert.equal(await imageLoad(session, red), "error");
    const before = await pageFetch(session, red);
    assert.notEqual(before.status, 200, JSON.stringify(before));

    assert.deepEqual(await allow(session, red), { ok: true, value: null });
    assert.equal(await imageLoad(session, red), "load");
    const got = await pageFetch(session, red);
    assert.equal(got.status, 200);
    assert.equal(got.type, "image/png");
    assert.equal(got.sniff, "nosniff");
    assert.deepEqual(got.bytes, [...readFileSync(red).subarray(0, 64)]);
  });

  it("admits a name with a wildcard as itself only, and never a file the window was not given", async () => {
    const starred = join(dir, "a*.png");
    await handOver(session, starred);
    assert.deepEqual(await allow(session, starred), { ok: true, value: null });
    assert.equal(await imageLoad(session, starred), "load");
    assert.equal(await imageLoad(session, join(dir, "ab.png")), "error");
    assert.deepEqual(await allow(session, join(dir, "other.png")), { ok: false, error: REFUSED, type: "string" });
    assert.equal(await imageLoad(session, join(dir, "other.png")), "error");
  });

  it("admits a preview the program made and refuses planted look-alikes", async () => {
    const made = await session.invoke("write_temp_file", { fileBytes: [...readFileSync(join(dir, "red.png"))], extension: "png" });
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.deepEqual(await allow(session, made.value), { ok: true, value: null });
    assert.equal(await imageLoad(session, made.value), "load");

    mkdirSync(join(tmp, "sub"));
    const nested = join(tmp, "sub", `vessa-temp-${randomUUID()}.png`);
    const planted = join(tmp, `vessa-temp-${randomUUID()}.png`);
    for (const p of [nested, planted]) writeFileSync(p, readFileSync(join(dir, "red.png")));
    const link = join(tmp, `vessa-temp-${randomUUID()}.png`);
    symlinkSync(join(dir, "other.png"), link);
    for (const p of [nested, planted, link]) {
      assert.deepEqual(await allow(session, p), { ok: false, error: REFUSED, type: "string" }, p);
      assert.equal(await imageLoad(session, p), "error", p);
    }
  });

  it("never gives the engine an SVG that declares entities, and serves a plain one", async () => {
    // 700 bytes of nested entities expand past gigabytes in the engine's own parser.
    const laughs = join(dir, "laughs.svg");
    let entities = '<!ENTITY a0 "lol">';
    for (let i = 1; i < 10; i++) entities += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
    writeFileSync(laughs, `<?xml version="1.0"?><!DOCTYPE svg [${entities}]><svg xmlns="http://www.w3.org/2000/svg"><text>&a9;</text></svg>`);
    const plain = join(dir, "plain.svg");
    writeFileSync(plain, '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="red"/></svg>');
    await handOver(session, laughs, plain);
    for (const path of [laughs, plain]) assert.deepEqual(await allow(session, path), { ok: true, value: null });
    assert.equal((await pageFetch(session, laughs)).status, 404);
    assert.equal(await imageLoad(session, laughs), "error");
    assert.equal((await pageFetch(session, plain)).status, 200);
    assert.equal(await imageLoad(session, plain), "load");
  });

  it("serves an admitted link as the file it names, and nothing once it names another", async () => {
    const target = join(dir, "target.png");
    writeFileSync(target, readFileSync(join(dir, "red.png")));
    const link = join(dir, "link.png");
    symlinkSync(target, link);
    await handOver(session, link);
    assert.deepEqual(await allow(session, link), { ok: true, value: null });
    assert.equal(await imageLoad(session, link), "load");
    rmSync(link);
    symlinkSync(join(dir, "other.png"), link);
    // A fetch, since the document may show an image it already has without asking again.
    assert.equal((await pageFetch(session, link)).status, 404);
  });

  it("answers a range deep inside a 2 GB sparse file with 206 and its bytes, and 416 past the end", async () => {
    const big = join(dir, "big.mp4");
    const size = 2 * 1024 ** 3;
    const deep = 2_000_000_000;
    const marker = Buffer.from("deep inside the sparse file!");
    const fd = openSync(big, "w");
    writeSync(fd, marker, 0, marker.length, deep);
    writeSync(fd, Buffer.from([1]), 0, 1, size - 1);
    closeSync(fd);
    await handOver(session, big);
    assert.deepEqual(await allow(session, big), { ok: true, value: null });

    const part = await pageFetch(session, big, { range: `bytes=${deep}-${deep + marker.length - 1}` });
    assert.equal(part.status, 206, JSON.stringify(part));
    assert.equal(part.range, `bytes ${deep}-${deep + marker.length - 1}/${size}`);
    assert.equal(part.length, String(marker.length));
    assert.equal(part.type, "video/mp4");
    assert.deepEqual(part.bytes, [...marker]);

    const tail = await pageFetch(session, big, { range: "bytes=-1" });
    assert.equal(tail.status, 206);
    assert.deepEqual(tail.bytes, [1]);
    const past = await pageFetch(session, big, { range: `bytes=${size}-` });
    assert.equal(past.status, 416);
    assert.equal(past.range, `bytes */${size}`);
    const head = await pageFetch(session, big, { method: "HEAD" });
    assert.equal(head.status, 200);
    assert.equal(head.length, String(size));
    const post = await pageFetch(session, big, { method: "POST" });
    assert.notEqual(post.status, 200);
    rmSync(big);
  });

  it("never hands out a script", async () => {
    const script = join(dir, "run.js");
    writeFileSync(script, "window.__ran = true;");
    await handOver(session, script);
    assert.deepEqual(await allow(session, script), { ok: true, value: null });
    const got = await pageFetch(session, script);
    assert.equal(got.status, 200);
    assert.equal(got.type, "application/octet-stream");
    assert.equal(got.sniff, "nosniff");
    const ran = await session.executeAsync(
      `${ADDRESS} const done = arguments[arguments.length - 1];
       import(address(arguments[0])).then(() => done(!!window.__ran), () => done(!!window.__ran));`,
      [script],
    );
    assert.equal(ran, false);
  });

  it("plays a real clip and seeks in it", async () => {
    // Red for the first four seconds, blue for the next four, a key frame each second.
    const clip = join(dir, "clip.mp4");
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=4", "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=4",
      "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", clip);
    await handOver(session, clip);
    assert.deepEqual(await allow(session, clip), { ok: true, value: null });
    // The web engine's media elements take only http(s), blob and data
    // addresses: the program plays local media from its media server.
    const served = await session.invoke("allow_portable_media", { path: clip });
    assert.equal(served.ok, true, JSON.stringify(served));
    const play = (served) =>
      session.executeAsync(
        `${ADDRESS} const done = arguments[arguments.length - 1];
         const v = document.createElement("video"); v.muted = true; v.crossOrigin = "anonymous";
         document.body.appendChild(v);
         const pixel = () => { const c = document.createElement("canvas"); c.width = 8; c.height = 8;
           const g = c.getContext("2d"); g.drawImage(v, 0, 0, 8, 8); return Array.from(g.getImageData(4, 4, 1, 1).data.slice(0, 3)); };
         // A frame can be "loaded" a moment before the engine has drawn it
         // (black on a loaded machine): wait for a drawn one, at most 25 s.
         const drawn = (p) => p[0] + p[1] + p[2] > 60;
         const when = (test, then) => { const t0 = performance.now();
           const step = () => { const p = pixel(); if (test(p) || performance.now() - t0 > 25000) then(p); else requestAnimationFrame(step); }; step(); };
         v.onerror = () => { done({ error: v.error && v.error.code }); v.remove(); };
         v.onloadeddata = () => when(drawn, (first) => {
           v.onseeked = () => when((p) => drawn(p) && p.join() !== first.join(), (later) => {
             done({ duration: v.duration, at: v.currentTime, first, later }); v.remove(); });
           v.currentTime = 6; });
         v.src = arguments[0];`,
        [served],
      );
    const seen = await play(served.value);
    assert.equal(seen.error, undefined, JSON.stringify(seen));
    assert.ok(Math.abs(seen.duration - 8) < 0.2, JSON.stringify(seen));
    assert.ok(Math.abs(seen.at - 6) < 0.1, JSON.stringify(seen));
    const [r0, , b0] = seen.first;
    const [r1, , b1] = seen.later;
    assert.ok(r0 > 150 && b0 < 100, `red before the seek: ${seen.first}`);
    assert.ok(b1 > 150 && r1 < 100, `blue after the seek: ${seen.later}`);
  });
});
