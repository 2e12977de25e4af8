// The idle conversion helper of a running program: started once the window
// is up, a child of the program; native jobs run while it serves, also after
// it was killed (a new one takes its place); it goes when the program quits.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/driver.mjs";
import { handOver, convertAll, startConverter } from "./lib/converter_page.mjs";

/** Processes (not zombies) with HOME in `home`, as { pid, ppid, argv }. */
function processesIn(home) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (state === "Z" || !readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      found.push({ pid: Number(pid), ppid: Number(ppid), argv: readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0") });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const idleHelpers = (home) => processesIn(home).filter((p) => p.argv[1] === "--idle-conversion-helper");

describe("the idle conversion helper", () => {
  let session;
  let home;
  before(async () => {
    ({ session } = await startConverter());
    home = session.home.home;
  });
  after(() => session?.close());

  let n = 0;
  async function drawOne() {
    const dir = join(home, `drawings-${n++}`);
    mkdirSync(dir);
    writeFileSync(join(dir, "flag.svg"), `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#00f"/></svg>`);
    await handOver(session, join(dir, "flag.svg"));
    const log = await convertAll(session, "png", ["flag.svg"]);
    assert.doesNotMatch(log, /Error:/, log);
    assert.deepEqual(readdirSync(dir).sort(), ["flag.png", "flag.svg"]);
  }

  it("is one child of the program, serves jobs, and is replaced when it is gone", async () => {
    const [helper] = await waitFor("the idle helper", () => (idleHelpers(home).length ? idleHelpers(home) : null), 60000);
    const program = processesIn(home).find((p) => p.pid === helper.ppid);
    assert.ok(program, "its parent runs in the same home");
    assert.equal(program.argv[0], helper.argv[0], "the program's own executable");
    assert.equal(idleHelpers(home).length, 1);

    await drawOne();
    // The job ran in a fork of the helper, which looks the same until it has ended.
    await waitFor("the job's fork to end, the helper serving on", () => {
      const pids = idleHelpers(home).map((p) => p.pid);
      return pids.length === 1 && pids[0] === helper.pid;
    }, 20000);

    process.kill(helper.pid, "SIGKILL");
    await drawOne();
    const [next] = await waitFor("a new idle helper", () => idleHelpers(home).filter((p) => p.pid !== helper.pid).length ? idleHelpers(home) : null, 60000);
    assert.equal(next.ppid, program.pid);
    await drawOne();
  });

  it("goes when the program quits", async () => {
    await waitFor("the idle helper", () => idleHelpers(home).length === 1, 60000);
    await session.close();
    session = null;
    await waitFor("no idle helper left", () => idleHelpers(home).length === 0, 20000);
  });
});
