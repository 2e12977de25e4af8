// The in-page FFmpeg engine as one module, with the argument helpers the
// desktop FFmpeg driver shares with it.
export { convertFileWithFFmpeg, ENGINE_CACHE_MS } from "./engine";
export type { EngineLog, EngineLogEvent, EngineOptions, EngineResult } from "./engine";
export { downloadEngineFile, ENGINE_DOWNLOAD_FAILED } from "./download";
export { isShortPreviewClip, prepareEngineArgs } from "./args";
export { encodeJpegInPage, prepareEngineInput } from "./images";
export { fixPcxPaletteInfo } from "./pcx";
export {
  addAdditionalArgs,
  forceAudioOnlyOutputArgs,
  forceFlvAudioOutputArgs,
  forceLegacyVideoOutputArgs,
  forceM2tsAudioOutputArgs,
  forceMpegAudioOutputArgs,
  forceRealAudioOutputArgs,
  normalizeGifVpxAlphaArgs,
  normalizeImageHevcIsoBmffArgs,
  normalizeLowRateInputAudioBitrateArgs,
  normalizeRealMediaInputTimestampArgs,
  normalizeTimedAsfInputTimestampArgs,
  normalizeTimedAudioOnlyOutputTimestampArgs,
} from "../drivers/ffmpegNormalizers";
