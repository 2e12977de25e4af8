// The warm tools overview: once the catalogue and the detection are in
// memory, `tools_overview {refresh:false}` starts no process and costs about
// what a trivial command's round trip does (goal: within 2x). Interleaved
// rounds of each in one session, medians reported.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Session, makeHome, waitFor } from "../tests/e2e/lib/driver.mjs";
import { startVendorHost } from "../tests/e2e/lib/vendor_host.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 20);
const PER_ROUND = Number(process.env.PER_ROUND ?? 50);

const host = await startVendorHost();
const home = makeHome();
const starts = join(home.home, "starts.log");
const bin = join(home.home, "bin");
mkdirSync(bin, { recursive: true });
// Every program detection may start notes itself first.
for (const name of ["ffmpeg", "magick", "convert", "pandoc", "soffice", "pdflatex", "flatpak"]) {
  const real = name === "ffmpeg" ? 'exec /usr/bin/ffmpeg "$@"' : "exit 1";
  writeFileSync(join(bin, name), `#!/bin/sh\necho ${name} >> '${starts}'\n${real}\n`);
  chmodSync(join(bin, name), 0o755);
}
home.env.PATH = `${bin}:/usr/bin:/bin`;
host.publish("primary", host.info.manifestPath, JSON.stringify({ schema: 1, bundle: "tools-2026.12.1", releaseUrl: "", sourcesUrl: "",
  tools: { ffmpeg: { name: "FFmpeg", license: "", homepage: "", verifyArgs: [], notes: "", severity: "", platforms: {
    linux_x86_64: { version: "7.1", asset: "ffmpeg.tar.gz", sha256: "ab".repeat(32), size: 1000, format: "tar.gz", bin: "ffmpeg/bin/ffmpeg", origin: "" } } } } }));
const session = await Session.start({ home, env: { MORVANE_TEST_TOOLS_BUNDLE: host.bundleConfig, MORVANE_TEST_KEEP_PATH: "1" } });
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
try {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  const cold = await session.invoke("tools_overview", { refresh: false });
  if (!cold.ok || cold.value.bundle !== "tools-2026.12.1") throw new Error(`cold overview: ${JSON.stringify(cold)}`);
  const before = existsSync(starts) ? readFileSync(starts, "utf8") : "";
  const times = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const inv = window.__VESSA_INTERNALS__.invoke;
       const overview = [], trivial = [], asyncTrivial = [];
       for (let r = 0; r < ${ROUNDS}; r++) {
         let t = performance.now();
         for (let i = 0; i < ${PER_ROUND}; i++) await inv("tools_overview", { refresh: false });
         overview.push((performance.now() - t) / ${PER_ROUND});
         t = performance.now();
         for (let i = 0; i < ${PER_ROUND}; i++) await inv("request_notification_permission", {});
         trivial.push((performance.now() - t) / ${PER_ROUND});
         t = performance.now();
         for (let i = 0; i < ${PER_ROUND}; i++) await inv("get_user_os", {});
         asyncTrivial.push((performance.now() - t) / ${PER_ROUND});
       }
       done({ overview, trivial, asyncTrivial });
     })();`,
  );
  const after = existsSync(starts) ? readFileSync(starts, "utf8") : "";
  const o = median(times.overview), t = median(times.trivial);
  console.log(`cold overview started: ${before.trim().split("\n").filter(Boolean).length} programs`);
  console.log(`warm tools_overview {refresh:false}: ${o.toFixed(3)} ms; trivial command: ${t.toFixed(3)} ms; ratio ${(o / t).toFixed(2)} (goal <= 2): ${o <= 2 * t ? "met" : "MISSED"}`);
  console.log(`for comparison, a trivial command run on the worker pool (get_user_os): ${median(times.asyncTrivial).toFixed(3)} ms`);
  console.log(`programs started by ${ROUNDS * PER_ROUND} warm overviews: ${after.length - before.length === 0 ? 0 : after.slice(before.length).trim().split("\n").length}`);
} finally {
  await session.close();
  await host.stop();
}
