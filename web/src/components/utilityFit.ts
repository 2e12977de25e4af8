// Keeps a small window's height fitted to its content. No React here: the
// component wires it to the DOM, the tests drive it directly.

/** Height the window needs: content plus the frame's vertical padding, rounded up. */
export function utilityHeight(contentHeight: number, paddingTop: number, paddingBottom: number): number {
  return Math.ceil(contentHeight + paddingTop + paddingBottom);
}

export interface UtilityFitterOptions {
  measure: () => number;
  send: (height: number) => Promise<unknown>;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  onError?: (error: unknown) => void;
}

export interface UtilityFitter {
  /** Asks for a measurement in the next frame; several asks in one frame give one. */
  schedule(): void;
  dispose(): void;
}

export function createUtilityFitter(options: UtilityFitterOptions): UtilityFitter {
  let lastSent: number | undefined;
  let pending: number | undefined;
  let disposed = false;

  const run = () => {
    pending = undefined;
    if (disposed) return;
    const height = options.measure();
    if (!Number.isFinite(height) || height === lastSent) return;
    lastSent = height;
    options.send(height).catch((error) => options.onError?.(error));
  };

  return {
    schedule() {
      if (disposed || pending !== undefined) return;
      pending = options.requestFrame(run);
    },
    dispose() {
      disposed = true;
      if (pending !== undefined) options.cancelFrame(pending);
      pending = undefined;
    },
  };
}

/** Windows whose height follows their content. */
export const FITTED_WINDOWS: ReadonlySet<string> = new Set(["update", "right-click-setup"]);
