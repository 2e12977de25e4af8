// Command round trip: sequential invokes of a trivial synchronous command
// from the page, plus the executable's size and idle memory.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { EXE, Session, sleep, waitFor } from "../tests/e2e/lib/driver.mjs";

const COUNT = Number(process.env.COUNT ?? 2000);
const session = await Session.start();
try {
  await waitFor("the page", async () => (await session.execute("return document.readyState")) === "complete");
  const result = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const inv = window.__VESSA_INTERNALS__.invoke;
       for (let i = 0; i < 50; i++) await inv("request_notification_permission", {});
       const start = performance.now();
       for (let i = 0; i < ${COUNT}; i++) await inv("request_notification_permission", {});
       done(performance.now() - start);
     })();`,
  );
  console.log(`${COUNT} round trips in ${result.toFixed(0)} ms: ${Math.round((COUNT / result) * 1000)} per second`);
  console.log(`executable size: ${(statSync(EXE).size / 1024 / 1024).toFixed(1)} MiB`);
  await sleep(3000);
  const pids = execFileSync("pgrep", ["-f", `^${EXE} --automation`]).toString().trim().split("\n");
  for (const pid of pids) {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const rss = status.match(/VmRSS:\s+(\d+) kB/)?.[1];
    console.log(`idle memory of the main process (pid ${pid}): ${(rss / 1024).toFixed(1)} MiB RSS`);
  }
  // The web content processes of this instance only: descendants of its pid.
  const parentOf = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parentOf.set(entry, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {}
  }
  const descends = (pid) => {
    for (let p = parentOf.get(pid); p && p !== "0"; p = parentOf.get(p)) if (pids.includes(p)) return true;
    return false;
  };
  let total = 0;
  for (const pid of parentOf.keys()) {
    if (!descends(pid)) continue;
    try {
      total += Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)?.[1] ?? 0);
    } catch {}
  }
  console.log(`child processes (web content, network): ${(total / 1024).toFixed(1)} MiB RSS in all`);
} finally {
  await session.close();
}
