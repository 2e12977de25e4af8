// A single-slot render queue: only the newest request is rendered, a newer
// one cancels the render under way, and nothing is published once a newer
// request waits or the queue is closed.

export interface RenderQueueOptions<Req, Res> {
  /** Renders one request; `onCancel` registers how to stop it, `emit` publishes an intermediate result. */
  render: (req: Req, onCancel: (cancel: () => unknown) => void, emit: (result: Res) => void) => Promise<Res | null | undefined | void>;
  publish: (req: Req, result: Res | null, error: unknown) => void;
  /** Called for every result once publishing is decided; the publisher knows what it kept. */
  dispose: (result: Res) => void | Promise<void>;
  onError?: (error: unknown) => void;
}

export interface RenderQueue<Req> {
  request(req: Req): void;
  /** Drops what waits, cancels the render under way and resolves once the worker ended. */
  close(): Promise<void>;
}

const logError = (error: unknown) => console.error(error);

export function createPreviewRenderQueue<Req, Res>({ render, publish, dispose, onError = logError }: RenderQueueOptions<Req, Res>): RenderQueue<Req> {
  let pending: { req: Req } | null = null;
  let cancelRunning: (() => unknown) | null = null;
  // A cancel that came while the running render had not yet said how to stop it.
  let running = false;
  let cancelWanted = false;
  let worker: Promise<void> | null = null;
  let closed = false;

  const stopWith = (stop: () => unknown) => void Promise.resolve().then(stop).catch(onError);
  const cancel = () => {
    const stop = cancelRunning;
    cancelRunning = null;
    if (stop) stopWith(stop);
    else if (running) cancelWanted = true;
  };

  const mayPublish = () => !closed && pending === null;

  const deliver = async (req: Req, result: Res) => {
    try {
      if (mayPublish()) publish(req, result, null);
    } finally {
      await dispose(result);
    }
  };

  const runOne = async (req: Req) => {
    const deliveries: Promise<void>[] = [];
    running = true;
    cancelWanted = false;
    try {
      const result = await render(
        req,
        (stop) => {
          // Superseded before it could be stopped: stopped now rather than finished.
          if (cancelWanted) {
            cancelWanted = false;
            stopWith(stop);
          } else cancelRunning = stop;
        },
        (intermediate) => {
          deliveries.push(deliver(req, intermediate).catch(onError));
        },
      );
      await Promise.all(deliveries);
      if (result !== null && result !== undefined) await deliver(req, result as Res);
    } catch (error) {
      await Promise.all(deliveries);
      if (mayPublish()) publish(req, null, error);
    } finally {
      cancelRunning = null;
      running = false;
      cancelWanted = false;
    }
  };

  const work = async () => {
    while (pending) {
      const { req } = pending;
      pending = null;
      try {
        await runOne(req);
      } catch (error) {
        onError(error);
      }
    }
  };

  const start = () => {
    if (worker) return;
    worker = work().finally(() => {
      worker = null;
      if (pending && !closed) start();
    });
  };

  return {
    request(req) {
      if (closed) return;
      pending = { req };
      cancel();
      start();
    },
    async close() {
      closed = true;
      pending = null;
      cancel();
      await worker;
    },
  };
}

let chain: Promise<void> = Promise.resolve();

/** Appends work to the page-wide disposal chain; answers the chain's new end. */
export function chainPreviewDisposal(step: () => unknown): Promise<void> {
  chain = chain.then(step).then(
    () => undefined,
    (error) => console.error(error),
  );
  return chain;
}

/** Resolves once everything chained so far has settled. */
export const previewDisposalSettled = (): Promise<void> => chain;
