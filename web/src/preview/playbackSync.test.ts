import { describe, expect, it } from "vitest";
import { PreviewSync, type Media, type SyncInputs } from "./playbackSync";

/** A media element that plays when asked and moves only when told to. */
class FakeMedia implements Media {
  currentTime = 0;
  playbackRate = 1;
  paused = true;
  seeking = false;
  readyState = 4;
  plays = 0;
  constructor(readonly duration: number) {}
  play() {
    this.plays += 1;
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

const effects = { setShownTime: () => {}, setPreviewPosition: () => {}, afterOnScreen: () => {}, holdFrame: () => {}, soundRefused: () => {} };

function inputs(source: FakeMedia, after: FakeMedia, over: Partial<SyncInputs> = {}): SyncInputs {
  return {
    source,
    after,
    playing: true,
    outputIsMedia: true,
    sourceIsVideo: true,
    output: { stage: "full", start: 0 },
    stale: false,
    loading: false,
    error: false,
    trim: { start: 0, end: 6 },
    noEncode: false,
    afterAudible: true,
    afterMutedAudio: false,
    duration: 6,
    ...over,
  };
}

describe("PreviewSync", () => {
  it("plays on after a held change once the new preview can be shown, and not when the user had paused", () => {
    for (const userPlaying of [true, false]) {
      const sync = new PreviewSync(effects);
      const source = new FakeMedia(6);
      const after = new FakeMedia(6);
      if (userPlaying) {
        void source.play();
        void after.play();
      }
      sync.step(0, inputs(source, after, { playing: userPlaying }));
      // A new format: both sides stop while its preview is made.
      sync.hold(source, after);
      expect([source.paused, after.paused]).toEqual([true, true]);
      sync.step(16, inputs(source, after, { playing: userPlaying, stale: true, loading: true }));
      expect(source.paused).toBe(true);
      // The new preview arrives in a fresh element, not yet playing.
      const next = new FakeMedia(6);
      sync.step(32, inputs(source, next, { playing: userPlaying }));
      sync.step(48, inputs(source, next, { playing: userPlaying }));
      expect([source.paused, next.paused], `playing ${userPlaying}`).toEqual([!userPlaying, !userPlaying]);
    }
  });

  it("plays on when the after side runs out: a short stage into the next one, a full result from the start again", () => {
    for (const full of [false, true]) {
      const sync = new PreviewSync(effects);
      const source = new FakeMedia(6);
      // A first stage of a few frames, or the whole result.
      const after = new FakeMedia(full ? 6 : 0.16);
      void source.play();
      void after.play();
      const output = { stage: full ? "full" : "partial", start: 0 };
      sync.step(0, inputs(source, after, { output }));
      source.currentTime = full ? 5.99 : 0.18;
      after.currentTime = after.duration;
      after.paused = true;
      sync.afterEnded(source, after, full ? { source: 0, after: 0 } : null);
      expect(source.paused).toBe(true);
      // A partial stage waits for the one made from where it ended.
      const shown = full ? after : Object.assign(new FakeMedia(6), { currentTime: 0.18 });
      sync.step(16, inputs(source, shown, { output: full ? output : { stage: "full", start: 0 } }));
      sync.step(32, inputs(source, shown, { output: full ? output : { stage: "full", start: 0 } }));
      expect([source.paused, shown.paused], `full ${full}`).toEqual([false, false]);
      if (full) expect(source.currentTime).toBe(0);
    }
  });
});
