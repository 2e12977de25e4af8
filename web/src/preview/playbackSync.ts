// One display frame of keeping the before and after sides in step: measures
// the two media elements, asks the rules in sync.ts, and applies what they
// decide. No React here: the view calls step() from its frame loop.
import { speedSegments, type TrimEdit } from "../conversion/edits";
import { playbackPoint, previewToSourceTime, sourceToPreviewTime } from "./compare";
import {
  alignBeforeStart,
  followAudibleAfter,
  followSource,
  INITIAL_LEAD,
  INITIAL_SILENT,
  keepBeforeEnd,
  onScreen,
  snapWhilePaused,
  type LeadState,
  type SilentState,
} from "./sync";

export interface Media {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly readyState: number;
  playbackRate: number;
  play(): Promise<void>;
  pause(): void;
}

export interface SyncOutput {
  stage?: string;
  draft?: boolean;
  start?: number;
  sourcePreview?: boolean;
  timeline?: { start: number; end: number | null };
}

export interface SyncInputs {
  source: Media | null;
  after: Media | null;
  /** The user wants playback on. */
  playing: boolean;
  outputIsMedia: boolean;
  sourceIsVideo: boolean;
  output: SyncOutput | null;
  stale: boolean;
  loading: boolean;
  error: boolean;
  trim: TrimEdit;
  noEncode: boolean;
  /** The after side is the one heard. */
  afterAudible: boolean;
  /** The after side is an audio element that stays muted (it then never plays). */
  afterMutedAudio: boolean;
  duration: number;
}

export interface SyncEffects {
  setShownTime: (seconds: number) => void;
  setPreviewPosition: (seconds: number) => void;
  afterOnScreen: () => void;
  holdFrame: () => void;
  /** A start refused for sound: everything is muted and started again. */
  soundRefused: () => void;
}

const SHOWN_EVERY_MS = 66;
const HOLD_EVERY_MS = 100;

export class PreviewSync {
  private lead: LeadState = INITIAL_LEAD;
  private silent: SilentState = INITIAL_SILENT;
  private lastShown = -Infinity;
  private lastHeld = -Infinity;
  private resumePending = false;
  private seekStartedAt: number | null = null;

  constructor(private readonly effects: SyncEffects) {}

  /** Called once the source finished a seek the sync started: the lag feeds the next resync. */
  sourceSeeked(now: number): void {
    if (this.seekStartedAt !== null) this.lead = { ...this.lead, seekLag: Math.min(0.5, Math.max(0.1, (now - this.seekStartedAt) / 1000)) };
    this.seekStartedAt = null;
  }

  private start(media: Media) {
    void media.play().catch((error: unknown) => {
      if ((error as { name?: string })?.name === "NotAllowedError") this.effects.soundRefused();
    });
  }

  private pauseBoth(inputs: Pick<SyncInputs, "source" | "after">) {
    if (inputs.source && !inputs.source.paused) {
      this.resumePending = true;
      inputs.source.pause();
    }
    if (inputs.after && !inputs.after.paused) inputs.after.pause();
  }

  /**
   * Pauses both sides for a change the view makes (a new format). Playback
   * that was on goes on once the new preview can be shown; a pause made
   * outside the sync would leave it off while the view still says playing.
   */
  hold(source: Media | null, after: Media | null): void {
    this.pauseBoth({ source, after });
  }

  /**
   * The after side ran out. Both pause; a full result starts over from the
   * given times, a partial one waits for the stage made from where it ended.
   * Playback that was on goes on either way.
   */
  afterEnded(source: Media | null, after: Media | null, restart: { source: number; after: number } | null): void {
    // Ending paused the after side already: the source decides whether playback was on.
    this.pauseBoth({ source, after });
    if (!restart) return;
    if (source) source.currentTime = restart.source;
    if (after) after.currentTime = restart.after;
  }

  step(now: number, inputs: SyncInputs): void {
    const { source, after, output } = inputs;
    if (!source || !Number.isFinite(source.duration) || source.duration <= 0) return;
    const partialOrMissing = inputs.stale || !output || output.draft || output.stage === "frames";
    if (partialOrMissing && !inputs.error && inputs.outputIsMedia) {
      this.pauseBoth(inputs);
      return;
    }
    if (inputs.sourceIsVideo && !inputs.outputIsMedia) {
      if (!source.paused) source.pause();
    } else if (inputs.playing && !source.paused) {
      const point = playbackPoint(inputs.trim, source.currentTime);
      if (point && Math.abs(point.time - source.currentTime) > 0.02) {
        source.currentTime = point.time;
        this.seekStartedAt = now;
      }
      const rate = (point?.rate ?? 1) * this.lead.factor;
      if (Math.abs(source.playbackRate - rate) > 1e-9) source.playbackRate = rate;
    }

    let shown = source.currentTime;
    const trimLength = inputs.trim.end - inputs.trim.start;
    if (after && trimLength > 0 && output) {
      const end = output.timeline?.end ?? inputs.duration;
      let sections;
      try {
        sections = speedSegments({ ...inputs.trim, start: Math.max(inputs.trim.start, output.timeline?.start ?? 0), end: Math.min(inputs.trim.end, end) });
      } catch {
        sections = speedSegments(inputs.trim);
      }
      const x = sourceToPreviewTime(sections, output, source.currentTime, inputs.noEncode);
      const afterDuration = after.duration;
      const showable = after.readyState >= 2 && x >= 0 && (!Number.isFinite(afterDuration) || x <= afterDuration);
      if (!showable) {
        this.pauseBoth(inputs);
        if (after.readyState >= 2 && !inputs.loading && output.stage !== "full") this.effects.setPreviewPosition(source.currentTime);
      } else {
        const d = after.currentTime - x;
        if (onScreen(d, inputs.playing, after.seeking)) {
          this.effects.afterOnScreen();
          if (now - this.lastHeld >= HOLD_EVERY_MS) {
            this.lastHeld = now;
            this.effects.holdFrame();
          }
        }
        if (source.paused && !inputs.playing) {
          if (snapWhilePaused(d, this.resumePending)) after.currentTime = x;
          if (!after.paused) after.pause();
        } else if (inputs.afterAudible && !after.paused) {
          if (after.playbackRate !== 1) after.playbackRate = 1;
          const afterInSource = previewToSourceTime(sections, output, after.currentTime, inputs.noEncode);
          shown = afterInSource;
          const decision = followAudibleAfter(this.lead, { drift: d, remaining: afterDuration - after.currentTime, afterInSource, now });
          this.lead = decision.state;
          if (decision.kind === "resync") {
            source.currentTime = decision.sourceTime;
            this.seekStartedAt = now;
          }
        } else if (inputs.afterAudible && after.paused && !source.paused && !inputs.afterMutedAudio) {
          const aligned = alignBeforeStart(d, x, afterDuration);
          if (aligned !== null) after.currentTime = aligned;
          if (after.playbackRate !== 1) after.playbackRate = 1;
          this.start(after);
        } else if (!inputs.afterAudible && !source.paused && !inputs.afterMutedAudio) {
          const decision = followSource(this.silent, { drift: d, expected: x, afterDuration, now });
          this.silent = decision.state;
          if (decision.kind === "jump") after.currentTime = keepBeforeEnd(decision.afterTime, afterDuration);
          else if (Math.abs(after.playbackRate - decision.rate) > 1e-9) after.playbackRate = decision.rate;
          if (after.paused && !after.seeking) this.start(after);
        }
        if (!source.paused && source.seeking && !after.paused) after.pause();
      }
      if (this.resumePending && inputs.playing && !source.seeking && !after.seeking && showable) {
        this.resumePending = false;
        this.start(source);
      }
    } else if (this.resumePending && inputs.playing && !source.seeking) {
      this.resumePending = false;
      this.start(source);
    }

    if (now - this.lastShown >= SHOWN_EVERY_MS) {
      this.lastShown = now;
      this.effects.setShownTime(shown);
    }
  }
}
