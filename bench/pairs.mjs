// Side-by-side timing in one run: the program's way (A) against what a user
// would otherwise run (B), taken in turns A B A B so a machine that slows down
// or speeds up mid-run weighs on both sides alike. The row it prints is the
// median of the per-pair ratios, with each side's median and the goal.
import { performance } from "node:perf_hooks";

function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// A run that answers a number timed itself (its own setup off the clock):
// that number is its time in ms.
async function timed(fn) {
  const start = performance.now();
  const own = await fn();
  return typeof own === "number" ? own : performance.now() - start;
}

// pairRatio({ name, goal, runs, program, yardstick, yardstickName, warmup })
// program/yardstick: async functions doing one run each (one that answers a
// number is timed by that number); `setup` (optional) runs before every
// timed run, outside the clock.
// goal: the largest acceptable ratio (for example 1.1), or null to report only.
export async function pairRatio({ name, goal = null, runs = 5, program, yardstick, yardstickName = "yardstick", setup, warmup = 1 }) {
  for (let i = 0; i < warmup; i++) {
    if (setup) await setup();
    await program();
    if (setup) await setup();
    await yardstick();
  }
  const a = [];
  const b = [];
  const ratios = [];
  for (let i = 0; i < runs; i++) {
    if (setup) await setup();
    const ta = await timed(program);
    if (setup) await setup();
    const tb = await timed(yardstick);
    a.push(ta);
    b.push(tb);
    ratios.push(ta / tb);
  }
  const ratio = median(ratios);
  const verdict = goal == null ? "" : ratio <= goal ? "  meets its goal" : "  MISSES its goal";
  const goalText = goal == null ? "" : `, goal <= ${goal}x`;
  console.log(
    `${name}: ${ratio.toFixed(2)}x ${yardstickName} (median of ${runs} pairs${goalText}; ` +
      `program ${median(a).toFixed(0)} ms, ${yardstickName} ${median(b).toFixed(0)} ms)${verdict}`,
  );
  return { ratio, program: median(a), yardstick: median(b), ratios };
}

// For rows whose goal is an added time rather than a ratio.
export async function pairDifference({ name, goalMs = null, runs = 5, program, yardstick, yardstickName = "yardstick", setup, warmup = 1 }) {
  const r = await pairRatio({ name: `${name} (ratio)`, runs, program, yardstick, yardstickName, setup, warmup });
  const added = r.program - r.yardstick;
  const verdict = goalMs == null ? "" : added <= goalMs ? "  meets its goal" : "  MISSES its goal";
  console.log(`${name}: +${added.toFixed(0)} ms over ${yardstickName}${goalMs == null ? "" : ` (goal <= +${goalMs} ms)`}${verdict}`);
  return { ...r, added };
}

// For rows whose goal is a rate or a bound on one figure: prints the figure
// with its goal. goal: the least (atLeast) or largest acceptable value.
export function figure({ name, value, unit, goal = null, atLeast = false, digits = 1 }) {
  const meets = goal == null ? null : atLeast ? value >= goal : value <= goal;
  const goalText = goal == null ? "" : ` (goal ${atLeast ? ">=" : "<="} ${goal.toLocaleString("en")} ${unit})`;
  const verdict = meets == null ? "" : meets ? "  meets its goal" : "  MISSES its goal";
  console.log(`${name}: ${value.toLocaleString("en", { maximumFractionDigits: digits })} ${unit}${goalText}${verdict}`);
  return meets;
}

export { median };
