// The "after" side of a conversion preview: one run per change of source or
// settings converts the source in stages of rising cost and publishes each
// result, keeps only what may still be on screen, and gives way at once to a
// newer run or a real conversion.
import { argValue } from "../conversion/args";
import { preservesOriginalVideo } from "../conversion/presets";
import { type ConversionInput, type InputFile, extensionOf } from "../converter/files";
import { convertOne as realConvertOne } from "../converter/dispatcher";
import { beginConversionSession as realBeginSession, throwIfCancelled, type ConversionSession } from "../converter/session";
import { host } from "../converter/host";
import { disposePreviewOutput, prepareGifPlayback, previewFile, previewOutputOf, type PreviewOutput } from "./outputs";
import { pdfDraftPreview as realDraft, preparePdfPreviewSource as realPrepare, previewIsLarge as realIsLarge, type DraftDeps } from "./pdfSources";
import { chainPreviewDisposal, createPreviewRenderQueue, previewDisposalSettled, type RenderQueue } from "./renderQueue";
import {
  applyPreviewSizeGuard,
  boundedPreviewEstimate,
  estimateFromPages,
  isMediaToMedia,
  outputPreviewKind,
  parseTimecode,
  pdfPreviewStages,
  previewSizeEstimator,
  previewStageArgs,
  previewStagesFor,
  sampledPreviewBytes,
  trimmedDuration,
  type PageSample,
  type PreviewStage,
} from "./stages";

export const PREVIEW_PAUSED = "Automatic preview is paused for this large file. Convert to create the output.";
export const NOT_PREVIEWABLE = "This output cannot be previewed here.";
const RETAINED_DELAY_MS = 100;
const RECENT_LIMIT = 3;

export interface PreviewMetadata {
  duration?: number;
  frameRate?: number;
  width?: number;
  height?: number;
}

export interface PreviewEstimate {
  generation: number;
  estimatedBytes: number;
  processing: true;
}

export interface PreviewParams {
  file: ConversionInput | null;
  path: string | null;
  format: string | null;
  args: readonly string[];
  native: boolean;
  enabled: boolean;
  position?: number;
  metadata?: PreviewMetadata | null;
  generation: number;
  onEstimate?: (estimate: PreviewEstimate) => void;
  retainPrevious?: boolean;
}

export interface PreviewState {
  output: PreviewOutput | null;
  stale: boolean;
  loading: boolean;
  error: string | null;
}

export const IDLE_PREVIEW: PreviewState = { output: null, stale: false, loading: false, error: null };

/** What a run calls outside the page's pure rules; tests hand in their own. */
export interface PreviewDeps {
  beginConversionSession: (native: boolean) => Promise<ConversionSession>;
  convertOne: typeof realConvertOne;
  previewIsLarge: typeof realIsLarge;
  preparePdfPreviewSource: typeof realPrepare;
  pdfDraftPreview: typeof realDraft;
  draft: DraftDeps;
  dispose: (output: PreviewOutput) => Promise<void>;
  sizeOf: (output: PreviewOutput) => Promise<number | null>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

async function outputSize(output: PreviewOutput): Promise<number | null> {
  if (output.tempFilePath) return (await host().stat(output.tempFilePath)).size;
  if (output.url) return (await (await fetch(output.url)).blob()).size;
  return null;
}

export const defaultPreviewDeps = (draft: DraftDeps): PreviewDeps => ({
  beginConversionSession: realBeginSession,
  convertOne: realConvertOne,
  previewIsLarge: realIsLarge,
  preparePdfPreviewSource: realPrepare,
  pdfDraftPreview: realDraft,
  draft,
  dispose: disposePreviewOutput,
  sizeOf: outputSize,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
});

interface Run {
  params: PreviewParams;
  cancelled: boolean;
  timer: unknown;
  queue: RenderQueue<null> | null;
  latest: PreviewOutput | null;
}

// The bytes of several outputs together; null when one cannot be read.
async function bytesOf(outputs: readonly PreviewOutput[], sizeOf: PreviewDeps["sizeOf"]): Promise<number | null> {
  let total = 0;
  for (const output of outputs) {
    const size = await sizeOf(output).catch(() => null);
    if (typeof size !== "number" || !Number.isFinite(size)) return null;
    total += size;
  }
  return total;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String((error as { message?: unknown })?.message ?? error);

export interface PreviewController {
  /** Starts a run for these parameters, ending the one before. */
  start(params: PreviewParams): void;
  /** Ends the current run (a change is coming or the view goes). */
  end(): void;
  /** Supersedes the current run; resolves when its conversion session has ended. */
  stop(): Promise<void>;
  /** The view shows `output` now: outputs it replaced may go. */
  acknowledge(output: PreviewOutput | null): void;
  /** The view unmounts: everything kept goes. */
  unmount(): void;
}

export function createPreviewController(setState: (state: PreviewState) => void, deps: PreviewDeps): PreviewController {
  let current: Run | null = null;
  let retained: PreviewOutput | null = null;
  let recent: PreviewOutput[] = [];
  let state: PreviewState = IDLE_PREVIEW;
  let lastSource: { file: ConversionInput | null; path: string | null } | null = null;

  const set = (next: PreviewState) => {
    state = next;
    setState(next);
  };
  const isCurrent = (run: Run) => current === run && !run.cancelled;
  const kept = (output: PreviewOutput) => output === retained || recent.includes(output) || current?.latest === output;
  const release = (output: PreviewOutput | null | undefined) => {
    if (output) void deps.dispose(output).catch((error) => console.error(error));
  };

  const publish = (run: Run, result: PreviewOutput | null, error: unknown) => {
    if (!isCurrent(run)) return;
    if (!result) {
      set({ ...state, loading: false, error: messageOf(error) });
      return;
    }
    const previous = run.params.retainPrevious ? retained : run.latest;
    if (previous && previous !== result && !recent.includes(previous)) {
      recent.push(previous);
      while (recent.length > RECENT_LIMIT) {
        const oldest = recent.shift()!;
        if (oldest !== retained && oldest !== result) release(oldest);
      }
    }
    run.latest = result;
    if (run.params.retainPrevious) retained = result;
    set({ output: result, stale: false, loading: result.stage !== "full" && result.stage !== "sample", error: null });
  };

  const render = async (run: Run, onCancel: (cancel: () => unknown) => void, emit: (result: PreviewOutput) => void) => {
    const p = run.params;
    const file = p.file!;
    const format = p.format!;
    const args = [...p.args];
    const source = extensionOf(file.name);
    const session = await deps.beginConversionSession(true);
    onCancel(() => session.cancel());
    try {
      if (preservesOriginalVideo(source, format, args)) {
        return { filename: file.name, sourcePreview: true, stage: "full", generation: p.generation, start: 0 } as PreviewOutput;
      }
      const ss = argValue(args, "ss");
      const t = argValue(args, "t");
      const trimStart = ss === undefined ? 0 : parseTimecode(ss);
      const trim = { start: trimStart, end: t === undefined ? Number.POSITIVE_INFINITY : trimStart + parseTimecode(t) };
      const temporal = isMediaToMedia(source, format);
      const large = await deps.previewIsLarge(file, p.path);
      if (large && !temporal && source !== "pdf") throw new Error(PREVIEW_PAUSED);
      const lowerFormat = format.toLowerCase();
      let stages: PreviewStage[] = pdfPreviewStages(source, { draft: lowerFormat !== "txt" && lowerFormat !== "plain" });
      if (stages.length === 0) {
        stages = previewStagesFor({
          video: temporal,
          sound: outputPreviewKind(source, format) === "audio",
          large,
          position: p.position,
          duration: p.metadata?.duration,
          frameRate: p.metadata?.frameRate,
          trim: { start: trim.start, end: Number.isFinite(trim.end) ? trim.end : undefined },
        });
      }
      const total = trimmedDuration(p.metadata?.duration ?? 0, Number.isFinite(trim.end) ? trim : { start: trim.start, end: Number.NaN });
      const sizeInfo = { name: file.name, size: (file as InputFile).size };
      const pageSamples: PageSample[] = [];
      for (let i = 0; i < stages.length; i++) {
        const stage = stages[i]!;
        throwIfCancelled();
        const estimator = previewSizeEstimator(total, (bytes) => {
          if (!isCurrent(run) || session.cancelled) return;
          p.onEstimate?.({ generation: p.generation, estimatedBytes: boundedPreviewEstimate(sizeInfo, format, args, bytes), processing: true });
        });
        if (stage.draft) {
          if (retained) continue;
          try {
            const draft = await deps.pdfDraftPreview(file, p.path, p.native, deps.draft);
            emit({ ...draft, stage: stage.stage, previewPages: 1, generation: p.generation, start: 0, format });
          } catch (error) {
            if (session.cancelled) throw error;
          }
          continue;
        }
        const prepared = await deps.preparePdfPreviewSource(file, p.path, p.native, stage.pages);
        let result: Awaited<ReturnType<PreviewDeps["convertOne"]>>;
        try {
          result = await deps.convertOne({
            file: prepared.file,
            selectedFormat: format,
            args: stage.pages ? args : previewStageArgs(args, stage),
            local: true,
            // A page sample has its own path or none: the document's path would have every page converted.
            originalFilePath: prepared.path,
            onLog: estimator,
          });
        } finally {
          await prepared.dispose();
        }
        const { output: picked, unused } = previewOutputOf(result);
        // A page sample's size counts every file it wrote (a picture per page), before the unshown ones go.
        const sampleBytes = stage.pages ? await bytesOf([picked, ...(picked.previewResources ?? []), ...unused], deps.sizeOf) : null;
        unused.forEach(release);
        let output: PreviewOutput = picked;
        try {
          if (!output.tempFilePath && !output.url) throw new Error(NOT_PREVIEWABLE);
          if (!output.tempFilePath && output.url) {
            const address = output.url;
            output = await previewFile(output, extensionOf(output.filename) || lowerFormat);
            URL.revokeObjectURL(address);
            output = { ...output, url: undefined };
          }
          output = await prepareGifPlayback(output, format);
          output = {
            ...output,
            timeline: { start: trim.start, end: Number.isFinite(trim.end) ? trim.end : null },
            stage: stage.stage,
            previewPages: stage.pages,
            draft: stage.draft,
            generation: p.generation,
            start: stage.start,
            position: stage.position ?? 0,
            previewDuration: stage.duration,
            format,
          };
          if (stage.pages && sampleBytes !== null) pageSamples.push({ pages: prepared.samplePages ?? stage.pages, bytes: sampleBytes });
          output.estimatedBytes = temporal
            ? await sampledPreviewBytes(output, stage, total, deps.sizeOf)
            : stage.pages
              ? estimateFromPages(pageSamples, prepared.documentPages)
              : null;
          if (temporal) output = applyPreviewSizeGuard(sizeInfo, format, args, output);
          throwIfCancelled();
        } catch (error) {
          if (!kept(output)) release(output);
          throw error;
        }
        if (i === stages.length - 1) return output;
        emit(output);
      }
      return null;
    } finally {
      await session.finish();
    }
  };

  const begin = (run: Run) => {
    run.timer = null;
    void previewDisposalSettled().then(() => {
      const p = run.params;
      if (!isCurrent(run) || !p.enabled || !p.file || !p.format) return;
      const queue = createPreviewRenderQueue<null, PreviewOutput>({
        render: (_req, onCancel, emit) => render(run, onCancel, emit) as Promise<PreviewOutput | null>,
        publish: (_req, result, error) => publish(run, result, error),
        dispose: (result) => {
          if (!kept(result)) release(result);
        },
      });
      run.queue = queue;
      queue.request(null);
    });
  };

  const endRun = (run: Run) => {
    run.cancelled = true;
    if (run.timer !== null) deps.clearTimeout(run.timer);
    run.timer = null;
    return chainPreviewDisposal(async () => {
      await run.queue?.close();
      const last = run.latest;
      if (last && last !== retained && !recent.includes(last)) release(last);
    });
  };

  return {
    start(params) {
      if (current) endRun(current);
      if (lastSource && (lastSource.file !== params.file || lastSource.path !== params.path) && retained) {
        const old = retained;
        retained = null;
        chainPreviewDisposal(() => deps.dispose(old));
      }
      lastSource = { file: params.file, path: params.path };
      const run: Run = { params, cancelled: false, timer: null, queue: null, latest: null };
      current = run;
      const keep = params.retainPrevious && params.enabled ? retained : null;
      set({ output: keep, stale: params.enabled && !!keep, loading: params.enabled && !!params.file && !!params.format, error: null });
      if (keep) run.timer = deps.setTimeout(() => begin(run), RETAINED_DELAY_MS);
      else begin(run);
    },
    end() {
      if (current) endRun(current);
      current = null;
    },
    async stop() {
      if (current) {
        const run = current;
        current = null;
        await endRun(run);
      }
      await previewDisposalSettled();
    },
    acknowledge(output) {
      const latest = current?.latest ?? retained;
      if (!output || output !== latest) return;
      const gone = recent.filter((o) => o !== output && o !== retained);
      recent = [];
      gone.forEach(release);
    },
    unmount() {
      if (current) endRun(current);
      current = null;
      const gone = [...recent, ...(retained ? [retained] : [])];
      recent = [];
      retained = null;
      lastSource = null;
      chainPreviewDisposal(() => Promise.all(gone.map((o) => deps.dispose(o))));
    },
  };
}
