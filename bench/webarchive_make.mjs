// Writes the benchmark's web archive: node bench/webarchive_make.mjs OUT.mhtml
// About 50 MiB: a page with 48 pictures of 780 kB of random bytes each (base64
// in the archive, as browsers save them), a script per picture, and a style
// sheet that refers to four of the pictures again.
import { randomBytes } from "node:crypto";
import { closeSync, openSync, writeSync } from "node:fs";

const fd = openSync(process.argv[2], "w");
const boundary = "----=_Bench";
const images = 48;
const w = (s) => writeSync(fd, s);
w(`From: <Saved by bench>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="${boundary}"\r\n\r\n`);
let page = "<!DOCTYPE html><html><head><link rel=stylesheet href=s.css></head><body>";
for (let i = 0; i < images; i++) page += `<p>Picture ${i}</p><img src="img${i}.png" alt="${i}"><script>track(${i})</script>`;
page += "</body></html>";
w(`--${boundary}\r\nContent-Type: text/html\r\nContent-Location: https://bench.example/\r\n\r\n${page}\r\n`);
w(`--${boundary}\r\nContent-Type: text/css\r\nContent-Location: https://bench.example/s.css\r\n\r\n`);
for (let i = 0; i < 4; i++) w(`.p${i} { background: url(img${i}.png) }\r\n`);
for (let i = 0; i < images; i++) {
  const data = randomBytes(780000).toString("base64").replace(/.{76}/g, "$&\r\n");
  w(`--${boundary}\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-Location: https://bench.example/img${i}.png\r\n\r\n${data}\r\n`);
}
w(`--${boundary}--\r\n`);
closeSync(fd);
