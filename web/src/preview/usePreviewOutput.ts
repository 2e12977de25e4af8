// The React face of the preview controller: one run per change of source,
// format, arguments, mode, position or generation.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PreviewOutput } from "./outputs";
import { createPreviewController, defaultPreviewDeps, IDLE_PREVIEW, type PreviewController, type PreviewDeps, type PreviewParams, type PreviewState } from "./previewController";
import type { DraftDeps } from "./pdfSources";

export interface PreviewHook extends PreviewState {
  stop(): Promise<void>;
  acknowledge(output: PreviewOutput | null): void;
}

export interface UsePreviewOutputOptions extends Omit<PreviewParams, "retainPrevious"> {
  retainPrevious?: boolean;
  /** Draws a PDF's first page for the draft stage. */
  draft: DraftDeps;
  /** Replaces what runs outside the page (tests). */
  deps?: PreviewDeps;
}

export function usePreviewOutput(options: UsePreviewOutputOptions): PreviewHook {
  const [state, setState] = useState<PreviewState>(IDLE_PREVIEW);
  const latest = useRef(options);
  latest.current = options;
  const controller = useRef<PreviewController | null>(null);
  controller.current ??= createPreviewController(setState, options.deps ?? defaultPreviewDeps(options.draft));

  const { file, path, format, args, native, enabled, position, generation } = options;
  const argsKey = JSON.stringify(args ?? []);
  // A duration learnt after the first run restarts it: its stages and its estimate read the duration.
  const duration = options.metadata?.duration ?? 0;
  const wanted = [file, path, format, argsKey, native, enabled, position, generation, duration];
  // What the controller was last started with: a render whose inputs differ is
  // one whose run has not begun yet, so the last run's output is not its answer.
  const started = useRef<unknown[] | null>(null);
  const unstarted = !started.current || wanted.some((value, i) => !Object.is(value, started.current![i]));
  useEffect(() => {
    started.current = [file, path, format, argsKey, native, enabled, position, generation, duration];
    const o = latest.current;
    controller.current!.start({
      file,
      path,
      format,
      args: JSON.parse(argsKey) as string[],
      native,
      enabled,
      position,
      generation,
      // Read when the run starts, as the caller knows them then (a new duration starts a new run).
      metadata: o.metadata,
      onEstimate: (estimate) => latest.current.onEstimate?.(estimate),
      retainPrevious: o.retainPrevious ?? false,
    });
    return () => controller.current!.end();
  }, [file, path, format, argsKey, native, enabled, position, generation, duration]);

  useEffect(() => () => controller.current!.unmount(), []);

  const stop = useCallback(() => controller.current!.stop(), []);
  const acknowledge = useCallback((output: PreviewOutput | null) => controller.current!.acknowledge(output), []);
  if (unstarted && enabled && !!file && !!format) return { ...state, loading: true, error: null, stop, acknowledge };
  return { ...state, stop, acknowledge };
}
