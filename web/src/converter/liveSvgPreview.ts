// Traces the one loaded picture to SVG in the background while the user
// changes tracing settings, so the vector result shows before converting.
// Each round has its own conversion id; a round overtaken by a newer change
// is cancelled or thrown away with its file.
import { invoke } from "../bridge";
import { vector_local } from "../drivers/vector";
import type { ConversionOutput } from "./dispatcher";
import type { ConversionInput, InputFile } from "./files";
import { host } from "./host";

export const LIVE_SVG_DELAY_MS = 350;
const TRACEABLE = new Set(["jpg", "jpeg", "png", "webp"]);

export interface LiveSvgState {
  svgText: string | null;
  url: string | null;
  error: string | null;
  loading: boolean;
}

export const NO_LIVE_SVG: LiveSvgState = { svgText: null, url: null, error: null, loading: false };

export interface LiveSvgRequest {
  file: ConversionInput;
  args: readonly string[];
  path: string | null;
}

export interface LiveSvgConditions {
  native: boolean;
  portablePreviewShown: boolean;
  converting: boolean;
  /** The inputs equal those of a conversion the user just cancelled. */
  justCancelled: boolean;
  files: readonly InputFile[];
  format: string;
  memoryLimitBytes: number;
  extension: (name: string) => string;
}

/** Whether the live preview runs for these inputs. */
export function liveSvgApplies(c: LiveSvgConditions): boolean {
  if (!c.native || c.portablePreviewShown || c.converting || c.justCancelled || c.files.length !== 1) return false;
  const file = c.files[0]!;
  if (!(file.size <= c.memoryLimitBytes) || !TRACEABLE.has(c.extension(file.name))) return false;
  const target = c.format.toLowerCase();
  return target === "svg" || target === "svgz";
}

export interface LiveSvgDeps {
  trace: (request: LiveSvgRequest, conversionId: string) => Promise<ConversionOutput>;
  readText: (path: string) => Promise<string>;
  removeFile: (path: string) => Promise<void>;
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  newId: () => string;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const defaultLiveSvgDeps: LiveSvgDeps = {
  trace: ({ file, args, path }, conversionId) => vector_local(file, "svg", { conversionId }, () => {}, args, path, null) as Promise<ConversionOutput>,
  readText: async (path) => new TextDecoder().decode(await host().readFile(path)),
  removeFile: (path) => host().remove(path),
  invoke: (command, args) => invoke(command, args),
  newId: () => crypto.randomUUID(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface LiveSvgPreview {
  /** A change of the inputs: a request to trace, or null when the conditions fail. */
  update(request: LiveSvgRequest | null): void;
  dispose(): void;
}

const messageOf = (error: unknown): string =>
  (error instanceof Error ? error.message : typeof error === "string" ? error : "") || "Preview update failed";

export function createLiveSvgPreview(onState: (state: LiveSvgState) => void, deps: LiveSvgDeps = defaultLiveSvgDeps): LiveSvgPreview {
  let state = NO_LIVE_SVG;
  let generation = 0;
  let timer: unknown = null;
  let running = false;
  let rerun = false;
  let request: LiveSvgRequest | null = null;
  let started: string | null = null;
  let disposed = false;

  // A state equal to the one shown is not reported: each report renders the whole view.
  const set = (next: Partial<LiveSvgState>) => {
    const merged = { ...state, ...next };
    if ((Object.keys(merged) as (keyof LiveSvgState)[]).every((key) => merged[key] === state[key])) return;
    state = merged;
    if (!disposed) onState(state);
  };
  const revoke = (url: string | null) => {
    if (url) URL.revokeObjectURL(url);
  };
  const discard = async (output: ConversionOutput) => {
    if (output.tempFilePath) await deps.removeFile(output.tempFilePath).catch((e) => console.error(e));
    if (output.url) revoke(output.url);
  };

  const cancelStarted = () => {
    if (started) void deps.invoke("cancel_conversion", { conversionId: started }).catch(() => {});
  };

  const round = async () => {
    const gen = generation;
    const current = request!;
    running = true;
    const id = deps.newId();
    let begun = false;
    try {
      await deps.invoke("begin_conversion", { conversionId: id });
      begun = true;
      if (gen !== generation) return;
      started = id;
      const output = await deps.trace(current, id);
      if (gen !== generation) {
        await discard(output);
        return;
      }
      let svgText: string | null = null;
      let url: string | null = null;
      if (output.tempFilePath) {
        try {
          svgText = await deps.readText(output.tempFilePath);
        } finally {
          await deps.removeFile(output.tempFilePath).catch((e) => console.error(e));
        }
      } else if (output.url) {
        try {
          svgText = await (await fetch(output.url)).text();
          revoke(output.url);
        } catch (error) {
          console.error("Could not read SVG preview for interactivity:", error);
          url = output.url;
        }
      }
      if (svgText === null && url === null) throw new Error("No SVG preview was generated");
      if (gen !== generation) {
        revoke(url);
        return;
      }
      revoke(state.url);
      set({ svgText, url, error: null });
    } catch (error) {
      if (gen === generation) {
        set({ error: messageOf(error) });
        console.error("Live SVG preview failed:", error);
      }
    } finally {
      if (started === id) started = null;
      if (begun) await deps.invoke("finish_conversion", { conversionId: id }).catch((e) => console.error("Could not finish preview job", e));
      running = false;
      if (rerun && !disposed) {
        rerun = false;
        void round();
      } else if (gen === generation) {
        set({ loading: false });
      }
    }
  };

  return {
    update(next) {
      generation++;
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
      cancelStarted();
      request = next;
      if (!next) {
        rerun = false;
        revoke(state.url);
        set(NO_LIVE_SVG);
        return;
      }
      set({ loading: true });
      timer = deps.setTimeout(() => {
        timer = null;
        if (running) rerun = true;
        else void round();
      }, LIVE_SVG_DELAY_MS);
    },
    dispose() {
      generation++;
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
      cancelStarted();
      revoke(state.url);
      disposed = true;
    },
  };
}
