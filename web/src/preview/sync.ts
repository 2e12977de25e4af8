// Keeping the before and after sides in step, decided once per display frame
// from the drift between them. Pure: the view measures, these decide, the
// view applies.

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const step = (drift: number, gain: number) => clamp(Math.round((Math.abs(drift) * gain) / 0.02) * 0.02, 0.02, 0.1);

/** The after side counts as on screen once it is this close to where it should be. */
export const onScreen = (drift: number, playing: boolean, seeking: boolean): boolean =>
  !seeking && Math.abs(drift) < (playing ? 0.12 : 0.05);

/** With the source paused, the after side snaps to the source's time beyond this drift. */
export const snapWhilePaused = (drift: number, resumePending: boolean): boolean =>
  Math.abs(drift) > (resumePending ? 1 / 60 : 1 / 240);

export interface LeadState {
  /** The source's rate factor now. */
  factor: number;
  /** When the factor last changed (ms). */
  factorChangedAt: number;
  /** When the source was last moved to the after side (ms), -Infinity before. */
  lastResyncAt: number;
  /** The wait between such moves (ms). */
  backoff: number;
  /** How long the last source seek took (s); 0.15 before one was measured. */
  seekLag: number;
}

export const INITIAL_LEAD: LeadState = { factor: 1, factorChangedAt: -Infinity, lastResyncAt: -Infinity, backoff: 1000, seekLag: 0.15 };

export type LeadDecision =
  | { kind: "resync"; sourceTime: number; state: LeadState }
  | { kind: "rate"; factor: number; state: LeadState };

/**
 * An audible after side leads at rate 1 and the source follows: a large
 * drift moves the source (backing off while resyncs keep coming), a small
 * one changes the source's rate factor.
 */
export function followAudibleAfter(
  state: LeadState,
  { drift, remaining, afterInSource, now }: { drift: number; remaining: number; afterInSource: number; now: number },
): LeadDecision {
  const size = Math.abs(drift);
  if (size > 0.5 && remaining > 0.5 && now - state.lastResyncAt >= state.backoff) {
    const soon = now - state.lastResyncAt < 3000 + state.backoff;
    const backoff = soon ? Math.min(state.backoff * 2, 4000) : 1000;
    return {
      kind: "resync",
      sourceTime: afterInSource + state.seekLag,
      state: { ...state, lastResyncAt: now, backoff, factor: 1, factorChangedAt: now },
    };
  }
  let factor: number;
  if (size < 0.02 || (state.factor === 1 && size < 0.06)) factor = 1;
  else if (now - state.factorChangedAt < 250) factor = state.factor;
  else factor = 1 + Math.sign(drift) * step(drift, 0.5);
  if (factor === state.factor) return { kind: "rate", factor, state };
  return { kind: "rate", factor, state: { ...state, factor, factorChangedAt: now } };
}

/** Records a measured source seek: the lag used by the next resync. */
export const withSeekLag = (state: LeadState, seconds: number): LeadState => ({ ...state, seekLag: clamp(seconds, 0.1, 0.5) });

export interface SilentState {
  correcting: boolean;
  lastJumpAt: number;
}

export const INITIAL_SILENT: SilentState = { correcting: false, lastJumpAt: -Infinity };

export type SilentDecision = { kind: "jump"; afterTime: number; state: SilentState } | { kind: "rate"; rate: number; state: SilentState };

/** A silent after video follows the playing source: a jump for a large drift, else a nudged rate. */
export function followSource(
  state: SilentState,
  { drift, expected, afterDuration, now }: { drift: number; expected: number; afterDuration: number; now: number },
): SilentDecision {
  const size = Math.abs(drift);
  if (size > 0.3 && now - state.lastJumpAt >= 400) {
    return { kind: "jump", afterTime: keepBeforeEnd(expected + 0.05, afterDuration), state: { correcting: false, lastJumpAt: now } };
  }
  const correcting = state.correcting ? size >= 0.015 : size > 0.045;
  const rate = correcting ? 1 - Math.sign(drift) * step(drift, 0.8) : 1;
  return { kind: "rate", rate, state: { ...state, correcting } };
}

/** A time kept 0.02 s before the end of a side of `duration` seconds. */
export const keepBeforeEnd = (time: number, duration: number): number =>
  Number.isFinite(duration) && duration > 0 ? Math.max(0, Math.min(time, duration - 0.02)) : Math.max(0, time);

/** A paused audible after side is moved to the source's time before it starts, when off by more than 0.03 s. */
export const alignBeforeStart = (drift: number, expected: number, afterDuration: number): number | null =>
  Math.abs(drift) > 0.03 ? keepBeforeEnd(expected, afterDuration) : null;
