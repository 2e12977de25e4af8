// The clock and paint loop behind the animated-image player: a canvas that
// answers like a media element (currentTime, play, pause, ended, ...).

export interface Paintable {
  paint(seconds: number): Promise<void>;
  close(): void;
}

export interface PlaybackCallbacks {
  onPlay?(): void;
  onPause?(): void;
  onEnded?(): void;
  onError?(error: unknown): void;
}

export interface PlaybackEnvironment {
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
}

export interface MediaLike {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly ended: boolean;
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
}

export const browserEnvironment = (): PlaybackEnvironment => ({
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (id) => cancelAnimationFrame(id),
});

export class AnimatedPlayback implements MediaLike {
  private painter: Paintable | null = null;
  private length = NaN;
  private width = 0;
  private height = 0;
  private ready = 0;
  private isPaused = true;
  private isEnded = false;
  private isSeeking = false;
  private rate = 1;
  /** Media time at the last start or seek, and the clock then. */
  private base = 0;
  private baseAt = 0;
  private frame: number | null = null;
  private painting = false;
  private requested: number | null = null;
  private stopped = false;

  constructor(
    private readonly callbacks: PlaybackCallbacks,
    private readonly env: PlaybackEnvironment = browserEnvironment(),
  ) {}

  /** Starts showing a source: paints time 0, then runs the display-frame loop. */
  async load(painter: Paintable, { duration, width, height }: { duration: number; width: number; height: number }): Promise<void> {
    this.painter = painter;
    this.length = duration;
    this.width = width;
    this.height = height;
    this.base = 0;
    this.baseAt = this.env.now();
    await painter.paint(0);
    if (this.stopped) return;
    this.ready = 2;
    this.loop();
  }

  private clamp(t: number): number {
    const finite = Number.isFinite(t) ? t : 0;
    return Math.max(0, Number.isFinite(this.length) ? Math.min(this.length, finite) : finite);
  }

  get currentTime(): number {
    if (this.isPaused) return this.base;
    return this.clamp(this.base + ((this.env.now() - this.baseAt) / 1000) * this.rate);
  }

  set currentTime(value: number) {
    this.base = this.clamp(value);
    this.baseAt = this.env.now();
    this.isEnded = false;
    this.isSeeking = true;
    this.requestPaint(this.base);
  }

  get duration() { return this.length; }
  get paused() { return this.isPaused; }
  get seeking() { return this.isSeeking; }
  get ended() { return this.isEnded; }
  get readyState() { return this.ready; }
  get videoWidth() { return this.width; }
  get videoHeight() { return this.height; }

  get playbackRate() { return this.rate; }
  set playbackRate(value: number) {
    const now = this.currentTime;
    this.rate = Math.max(0.1, Number.isFinite(value) ? value : 1);
    this.base = now;
    this.baseAt = this.env.now();
  }

  play(): Promise<void> {
    if (this.isEnded) {
      this.base = 0;
      this.isEnded = false;
    }
    if (this.isPaused) {
      this.isPaused = false;
      this.baseAt = this.env.now();
      this.callbacks.onPlay?.();
    }
    return Promise.resolve();
  }

  pause(): void {
    if (this.isPaused) return;
    this.base = this.currentTime;
    this.isPaused = true;
    this.callbacks.onPause?.();
  }

  /** Ends the loop and releases the painter. */
  stop(): void {
    this.stopped = true;
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = null;
    this.painter?.close();
  }

  private loop(): void {
    this.frame = this.env.requestFrame(() => {
      this.frame = null;
      if (this.stopped) return;
      this.tick();
      this.loop();
    });
  }

  /** One display frame: paint the current time, and stop at the end while playing. */
  tick(): void {
    const time = this.currentTime;
    if (!this.isPaused && Number.isFinite(this.length) && time >= this.length) {
      this.base = this.length;
      this.isPaused = true;
      this.isEnded = true;
      this.requestPaint(this.length);
      this.callbacks.onPause?.();
      this.callbacks.onEnded?.();
      return;
    }
    this.requestPaint(time);
  }

  private requestPaint(time: number): void {
    this.requested = time;
    if (this.painting || !this.painter) return;
    this.painting = true;
    void this.drain();
  }

  private async drain(): Promise<void> {
    while (this.requested !== null && !this.stopped) {
      const time = this.requested;
      this.requested = null;
      try {
        await this.painter!.paint(time);
      } catch (error) {
        this.callbacks.onError?.(error);
      }
    }
    this.painting = false;
    this.isSeeking = false;
  }
}

/** Puts the playback's media properties on the element itself. */
export function exposeMedia(element: object, playback: AnimatedPlayback): void {
  const forward = (name: keyof MediaLike, writable: boolean) => ({
    configurable: true,
    get: () => playback[name],
    ...(writable ? { set: (value: number) => ((playback as unknown as Record<string, number>)[name] = value) } : {}),
  });
  Object.defineProperties(element, {
    currentTime: forward("currentTime", true),
    playbackRate: forward("playbackRate", true),
    duration: forward("duration", false),
    paused: forward("paused", false),
    seeking: forward("seeking", false),
    ended: forward("ended", false),
    readyState: forward("readyState", false),
    videoWidth: forward("videoWidth", false),
    videoHeight: forward("videoHeight", false),
    play: { configurable: true, value: () => playback.play() },
    pause: { configurable: true, value: () => playback.pause() },
  });
}
