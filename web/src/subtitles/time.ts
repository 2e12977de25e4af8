// Times as the documents show them: HH:MM:SS.mmm, a range with an en dash.
import type { SubtitleCue } from "./model";
import { formatSubtitleTimestamp } from "./write";

export const documentTime = (ms: number): string => formatSubtitleTimestamp(ms, "vtt");

export const documentTimeRange = (cue: SubtitleCue): string => `${documentTime(cue.start)} – ${documentTime(cue.end)}`;
