// The page's preview helpers, by the names the preview component wires.
export { isVideoToGif, isGifSetupJob, initialGifEdit, gifEditArgs, type GifEdit } from "./gifEdit";
export { parseAnimatedImage, decodeFrame, createAnimationPainter, type Animation, type AnimationFrame } from "./animatedImage";
export { AnimatedImagePlayer, type AnimatedImageElement } from "./AnimatedImagePlayer";
export { fftMagnitudes, analyzeAudioChannel, AUDIO_VIEWS, type AudioView } from "./audioAnalysis";
export { AudioAnalysisView } from "./AudioAnalysisView";
export { PreviewIcon, type PreviewIconName } from "./PreviewIcon";
export { TrimTimeline } from "./TrimTimeline";
export { trimSections } from "./trimTimeline";
export { trimmedDuration } from "./estimates";
export { PortableDocumentView } from "./PortableDocumentView";
export { readUrlWithinLimit, htmlPreviewBlocks, markdownPreviewBlocks, type DocumentBlock } from "./documentBlocks";
export { renderWordPreview } from "./wordPreview";
export { pdfPreviewPoster, acquirePdfWorker, warmDocumentPreviews } from "./pdfPreview";
