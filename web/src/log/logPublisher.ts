// The main window's side of the log relay, without React. A growing log is
// published at most once per 80 ms, always current; after the first whole
// publication only the lines added since travel (the native side appends
// them), and after a failed one the next is whole again.

export interface LogSource {
  readonly size: number;
  /** Lines from..to-1 joined by "\n". */
  text(from?: number, to?: number): string;
  /** Called after every added line; answers the function that ends it. */
  subscribe(listener: () => void): () => void;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const LOG_CADENCE_MS = 80;

export class LogPublisher {
  private chain: Promise<void> = Promise.resolve();
  private held = 0; // lines the native side holds
  private inSync = false; // whether it holds exactly our first `held` lines
  private timer: unknown = null;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly source: LogSource,
    private readonly invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>,
    private readonly timers: Timers = realTimers,
  ) {}

  /** Follows the source, with one publication as at a change. */
  start(): void {
    this.unsubscribe ??= this.source.subscribe(() => this.changed());
    this.changed();
  }

  /** Stops following and cancels a pending timer; a queued publication still runs. */
  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  /** A change: publishes when the timer, if none is pending, fires. */
  changed(): void {
    if (this.timer !== null) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.publish().catch((error) => console.error("Could not publish the log:", error));
    }, LOG_CADENCE_MS);
  }

  /** Queues a publication of the log as it is when its turn comes. */
  publish(): Promise<void> {
    const run = this.chain.catch(() => {}).then(() => this.send());
    this.chain = run;
    return run;
  }

  /** Publishes at once, waits for it, then opens the log window. */
  async open(title: string): Promise<void> {
    await this.publish();
    await this.invoke("open_log_window", { title });
  }

  private async send(): Promise<void> {
    const size = this.source.size;
    if (this.inSync && size === this.held) return;
    const append = this.inSync && size > this.held;
    const text = append ? (this.held > 0 ? "\n" : "") + this.source.text(this.held, size) : this.source.text(0, size);
    this.inSync = false;
    await this.invoke("publish_log_snapshot", append ? { text, append: true } : { text });
    this.held = size;
    this.inSync = true;
  }
}
