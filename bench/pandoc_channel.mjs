// The part of the Pandoc driver's bundle step that the Node figures leave
// out: the real channel's round trips. In the real program's main window,
// 200 extracted pictures (100 KB each) are listed with read_dir and each is
// copied to an owned file (write_temp_file, then copy_file_preserving_resources),
// one at a time and sixteen at a time as the driver does; medians of rounds.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, waitFor } from "../tests/e2e/lib/driver.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const FILES = 200;
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const temp = mkdtempSync(join(tmpdir(), "morvane-bench-pandoc-channel-"));
const session = await Session.start({ env: { TMPDIR: temp } });
try {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  const anchor = await session.invoke("write_temp_file", { fileBytes: [], extension: "pandoc-media-anchor" });
  if (!anchor.ok) throw new Error(anchor.error);
  const folder = `${anchor.value}.d`;
  mkdirSync(join(folder, "media"), { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(join(folder, "media", `rId${i}.png`), randomBytes(100 * 1024));
  const times = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [folder, rounds, lanes] = [arguments[0], arguments[1], arguments[2]];
     const inv = window.__VESSA_INTERNALS__.invoke;
     (async () => {
       const result = {};
       for (const width of lanes) {
         const list = [];
         for (let r = 0; r < rounds; r++) {
           const t = performance.now();
           const names = (await inv("plugin:fs|read_dir", { path: folder + "/media" })).map((e) => e.name);
           const made = [];
           let next = 0;
           const lane = async () => {
             while (next < names.length) {
               const name = names[next++];
               const copy = await inv("write_temp_file", { fileBytes: [], extension: "png" });
               made.push(copy);
               await inv("copy_file_preserving_resources", { source: folder + "/media/" + name, destination: copy });
             }
           };
           await Promise.all(Array.from({ length: width }, lane));
           list.push(performance.now() - t);
           for (const path of made) await inv("remove_owned_temp_file", { filePath: path });
         }
         result[width] = list;
       }
       done(result);
     })().catch((e) => done({ error: String(e) }));`,
    [folder, ROUNDS, (process.env.LANES ?? "1,16").split(",").map(Number)],
  );
  if (times.error) throw new Error(times.error);
  const figures = Object.entries(times).map(([width, list]) => `${width} at a time ${median(list).toFixed(0)} ms`);
  console.log(`${FILES} pictures of 100 KB, listed and copied through the real channel: ${figures.join(", ")} (medians of ${ROUNDS})`);
} finally {
  await session.close();
  rmSync(temp, { recursive: true, force: true });
}
