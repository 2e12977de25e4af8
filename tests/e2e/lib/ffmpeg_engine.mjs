// Driving the page's own FFmpeg in a window, as the preview does: the engine
// module is imported on demand from the page's own scheme and given page
// files (no file on disk behind them).
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const dist = resolve(process.env.MORVANE_WEB_DIST ?? join(dirname(fileURLToPath(import.meta.url)), "../../../web/dist"));

/** The address of the engine's module in the embedded page build. */
export function engineModule() {
  const name = readdirSync(join(dist, "assets")).find((n) => /^ffmpegEngine-[\w-]+\.js$/.test(n));
  if (!name) throw new Error(`no ffmpegEngine chunk in ${dist}/assets: build the page first`);
  return `/assets/${name}`;
}

/**
 * Counts the page's requests for the engine's WebAssembly from now on (the
 * web engine keeps no resource timing for the program's scheme, so the
 * test watches fetch itself).
 */
export const watchDownloads = (session) =>
  session.execute(
    `if (window.__engineFetches !== undefined) return;
     window.__engineFetches = 0;
     const original = window.fetch;
     window.fetch = function (input, init) {
       if (String(typeof input === "string" ? input : input?.url).endsWith("/ffmpeg-core.wasm")) window.__engineFetches++;
       return original.call(this, input, init);
     };`,
  );

/** How often the page fetched the engine's WebAssembly since watchDownloads. */
export const engineDownloads = (session) => session.execute("return window.__engineFetches");

/**
 * Starts convertFileWithFFmpeg on a page file made of `bytes` named `name`,
 * under window.__engineRuns[key]; answers at once. `collect` waits for it.
 */
export function startInPage(session, key, { name, bytes, target, args = [] }) {
  return session.executeAsync(
    `const [module, key, name, b64, target, args, done] = arguments;
     const runs = (window.__engineRuns ??= {});
     const run = (runs[key] = { lines: [], settled: false });
     const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name);
     const started = performance.now();
     run.promise = import(module)
       .then((m) => m.convertFileWithFFmpeg(file, target, {}, (e) => run.lines.push(e.message), args))
       .then(async ({ url, filename }) => {
         run.ms = performance.now() - started;
         const out = new Uint8Array(await (await fetch(url)).arrayBuffer());
         URL.revokeObjectURL(url);
         let text = "";
         for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode(...out.subarray(i, i + 0x8000));
         Object.assign(run, { ok: true, filename, data: btoa(text), type: "" });
       })
       .catch((e) => Object.assign(run, { ok: false, error: String(e?.message ?? e), name: e?.name }))
       .finally(() => { run.settled = true; });
     done(true);`,
    [engineModule(), key, name, Buffer.from(bytes).toString("base64"), target, args],
  );
}

/** Waits for a run started by startInPage; answers {ok, filename, bytes, ms, lines} or {ok: false, error, name}. */
export async function collect(session, key) {
  const run = await session.executeAsync(
    `const [key, done] = arguments;
     const run = window.__engineRuns[key];
     run.promise.then(() => { const { promise, ...rest } = run; delete window.__engineRuns[key]; done(rest); });`,
    [key],
  );
  return run.ok ? { ...run, bytes: Buffer.from(run.data, "base64"), data: undefined } : run;
}

/** One conversion in the page, start to end. */
export async function convertInPage(session, job) {
  const key = `run-${Math.random().toString(36).slice(2)}`;
  await startInPage(session, key, job);
  return collect(session, key);
}
