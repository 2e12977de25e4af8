// The before-and-after editor for one file: the source beside its converted
// preview with a draggable split, both playing in step, a crop box, the trim
// timeline, the compression slider and the audio views. It draws into the
// two containers its host provides and reports edits through callbacks; it
// never starts a real conversion.
import "./preview.css";
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { readTrimEdit, type CropRect, type TrimEdit } from "../conversion/edits";
import { preservesOriginalVideo } from "../conversion/presets";
import { compressionArgsFor, compressionControl, KEEP_SOURCE_STRENGTH, withoutCompressionArgs } from "../controls/compression";
import { probeSourceMedia, type SourceProbe } from "../controls/sourceProbe";
import { extensionOf, type InputFile } from "../converter/files";
import { host } from "../converter/host";
import { useLanguage } from "../i18n/LanguageProvider";
import { textKey } from "../i18n/translate";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { AnimatedImagePlayer } from "./AnimatedImagePlayer";
import { EditedInput } from "./EditedInput";
import { AUDIO_VIEWS, type AudioView } from "./audioAnalysis";
import { AudioAnalysisView } from "./AudioAnalysisView";
import { afterBadgeDetail, ASPECT_PRESETS, aspectCrop, evenCrop, formatPreviewSize, normalizeCrop, previewMessage, splitGripPosition } from "./compare";
import type { PreviewOutput } from "./outputs";
import { pdfPreviewPoster } from "./pdfPreview";
import { PortableDocumentView } from "./PortableDocumentView";
import { PreviewIcon } from "./PreviewIcon";
import { PreviewSync, type Media } from "./playbackSync";
import { allowPreviewMedia, allowPreviewPath, releasePreviewMedia } from "./previewSource";
import { outputPreviewKind, previewKind, type PreviewKind } from "./stages";
import { TrimTimeline } from "./TrimTimeline";
import { usePreviewOutput } from "./usePreviewOutput";
import { SafeMedia } from "./mediaRelease";
import { usePreviewSource } from "./usePreviewSource";

export type PreviewMode = "crop" | "trim" | null;

export interface PortablePreviewProps {
  file: InputFile;
  path: string | null;
  format: string;
  args: readonly string[];
  mode: PreviewMode;
  enabled: boolean;
  canCrop: boolean;
  canTrim: boolean;
  canAdjustCompression: boolean;
  onMode: (mode: PreviewMode) => void;
  onCrop: (crop: CropRect | null) => void;
  onTrim: (edit: TrimEdit) => void;
  onArgs: (args: string[], base: string[]) => void;
  sharedArgs?: readonly string[] | null;
  crop: CropRect | null;
  finalOutput?: PreviewOutput | null;
  index: number;
  paths: readonly string[];
  onRemove: (index: number) => void;
  onBack: () => void;
  onSelect: (index: number) => void;
  onSourceSize?: (file: InputFile, size: { width: number; height: number }) => void;
  /**
   * What the host already knows of the source. It stands in until the element
   * tells, and for good where the element cannot load it.
   */
  sourceMetadata?: { duration: number; width: number; height: number } | null;
}

export interface PortablePreviewHandle {
  flush(): void;
  stop(): Promise<void>;
}

// One page-wide sound preference: every preview starts from it.
let previewSoundOn = false;

const SOURCE_IMAGE_FAILED = textKey("This format cannot be displayed by this browser.");
const SOURCE_VIDEO_FAILED = textKey("This video codec cannot be played here. You can still convert the file.");
const PAGE_DECODED = new Set(["tiff", "tif", "pcx", "tga"]);
const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const;
type Handle = (typeof HANDLES)[number];

const sourceKindOf = (ext: string): PreviewKind | null => (ext === "gif" ? "video" : previewKind(ext));
const outputKindOf = (source: PreviewKind | null, input: string, format: string): PreviewKind | null => {
  const f = format.toLowerCase();
  if (f === "gif") return "video";
  if (f === "webp" && source === "video") return "video";
  return outputPreviewKind(input, f);
};
const isMediaKind = (kind: PreviewKind | null) => kind === "video" || kind === "audio";

const typingTarget = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return ["INPUT", "SELECT", "TEXTAREA", "BUTTON"].includes(el.tagName) || el.isContentEditable || !!document.querySelector("dialog[open], .modal-open");
};

function useContainers(deps: unknown[]) {
  const [found, setFound] = useState<{ editor: Element | null; controls: Element | null }>({ editor: null, controls: null });
  useEffect(() => {
    const root = document.querySelector('[data-portable-preview="true"]');
    setFound({ editor: root?.querySelector(".converter-input") ?? null, controls: root?.querySelector(".converter-native-controls") ?? null });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return found;
}

/** Whether setting `next` as the compression arguments changes `args` (order aside). */
export function compressionArgsChange(args: readonly string[], next: readonly string[], format: string, audioOnly: boolean): boolean {
  const kept = new Map<string, number>();
  for (const a of withoutCompressionArgs(args, format, audioOnly)) kept.set(a, (kept.get(a) ?? 0) + 1);
  const present: string[] = [];
  for (const a of args) {
    const left = kept.get(a) ?? 0;
    if (left > 0) kept.set(a, left - 1);
    else present.push(a);
  }
  const bag = (list: readonly string[]) => [...list].sort().join("\u0000");
  return bag(present) !== bag(next);
}

export const PortablePreview = forwardRef<PortablePreviewHandle, PortablePreviewProps>(function PortablePreview(props, ref) {
  const { t } = useLanguage();
  const { file, path, format, args, mode, enabled, crop } = props;
  const ext = extensionOf(file.name);
  const sourceKind = sourceKindOf(ext);
  const temporal = isMediaKind(sourceKind);
  const outputKind = outputKindOf(sourceKind, ext, format);
  const noEncode = preservesOriginalVideo(ext, format, args);

  const [meta, setMeta] = useState<{ duration: number; width: number; height: number }>({ duration: 0, width: 0, height: 0 });
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [split, setSplit] = useState(50);
  const [sourceError, setSourceError] = useState<string | null>(null);
  const [limit, setLimit] = useState<number | null>(null);
  // Kept with the output it was read for: a newer output is not shown with an older one's size.
  const [sizeRead, setSizeRead] = useState<{ of: PreviewOutput; bytes: number } | null>(null);
  const [afterAddress, setAfterAddress] = useState<string | null>(null);
  const afterAddressRef = useRef(afterAddress);
  afterAddressRef.current = afterAddress;
  const [onScreenAddress, setOnScreenAddress] = useState<string | null>(null);
  const [unplayable, setUnplayable] = useState(false);
  const [listenTo, setListenTo] = useState<"before" | "after">("after");
  const [audioView, setAudioView] = useState<AudioView>("Waveform");
  const [soundOn, setSoundOn] = useState(previewSoundOn);
  const [probe, setProbe] = useState<SourceProbe | null>(null);
  const [generation, setGeneration] = useState(0);
  const sourceEl = useRef<Media & HTMLElement>(null);
  const afterEl = useRef<Media & HTMLElement>(null);
  const frameEl = useRef<HTMLDivElement>(null);
  const held = useRef<HTMLCanvasElement>(null);
  const playingRef = useRef(false);
  playingRef.current = playing;

  const containers = useContainers([props.canCrop, props.canTrim, props.canAdjustCompression]);
  // This web engine's media elements load only page and blob addresses, not the asset scheme:
  // a source that is in memory plays from its bytes, a path-backed one shows through the scheme.
  // Pictures the engine cannot show are decoded in the page from the bytes too.
  const fromBytes = !file.pathBacked && (((sourceKind === "video" || sourceKind === "audio") && ext !== "gif") || PAGE_DECODED.has(ext));
  // Audio and video too large for memory play from the native media server.
  const fromServer = !!file.pathBacked && !!path && isMediaKind(sourceKind) && ext !== "gif";
  const sourceAddress = usePreviewSource(file as unknown as Blob, fromBytes ? null : path, undefined, fromServer);
  const trim: TrimEdit = useMemo(() => readTrimEdit(args, meta.duration) ?? { start: 0, end: meta.duration }, [args, meta.duration]);
  const control = useMemo(() => compressionControl(format, { inputFormat: ext, args, media: probe }), [format, ext, args, probe]);

  useEffect(() => {
    let live = true;
    void getMaxInMemoryFileSizeBytes().then(
      (bytes) => live && setLimit(bytes),
      () => live && setLimit(100 * 1024 * 1024),
    );
    return () => {
      live = false;
    };
  }, []);

  const knownMetadata = useRef(props.sourceMetadata);
  knownMetadata.current = props.sourceMetadata;

  // A new file starts over.
  useEffect(() => {
    setSourceError(null);
    setTime(0);
    setPosition(0);
    setMeta(knownMetadata.current ?? { duration: 0, width: 0, height: 0 });
    setUnplayable(false);
    setProbe(null);
    let live = true;
    if (temporal && path) void probeSourceMedia(path, { stat: (p) => host().stat(p) }).then((found) => live && setProbe(found), () => live && setProbe(null));
    return () => {
      live = false;
    };
  }, [file, path, temporal]);

  const previewEnabled =
    enabled && limit !== null && !props.finalOutput && !noEncode && (meta.width > 0 || meta.duration > 0 || sourceKind === "pdf" || sourceKind === "document");
  const preview = usePreviewOutput({
    file,
    path,
    format,
    args,
    native: true,
    enabled: previewEnabled,
    position,
    metadata: { duration: meta.duration, width: meta.width, height: meta.height },
    generation,
    retainPrevious: true,
    draft: { poster: async (source) => (await pdfPreviewPoster(source as InputFile & Blob)).blob },
  });
  const shown: PreviewOutput | null = props.finalOutput ?? (noEncode ? null : preview.output);

  useImperativeHandle(
    ref,
    () => ({
      flush() {},
      async stop() {
        sourceEl.current?.pause();
        afterEl.current?.pause();
        setPlaying(false);
        await preview.stop();
      },
    }),
    [preview],
  );

  // The after side's address.
  useEffect(() => {
    let live = true;
    setUnplayable(false);
    if (noEncode || shown?.sourcePreview) {
      setAfterAddress(sourceAddress ?? null);
      return;
    }
    const direct = shown?.displayURL ?? shown?.url ?? null;
    let owned: string | null = null;
    let served: string | null = null;
    if (direct) setAfterAddress(direct);
    else if (shown?.tempFilePath) {
      // An animation shows through its playback movie when there is one, else frame by frame.
      const animated = !shown.playbackPath && ["gif", "webp"].includes((shown.format ?? format).toLowerCase());
      const media = isMediaKind(outputKind) && !animated;
      const target = shown.playbackPath ?? shown.tempFilePath;
      allowPreviewPath(target)
        .then(async (address) => {
          if (!media) return address;
          // A media element plays a preview from its bytes while they fit in
          // memory, and from the media server beyond that.
          const size = await host().stat(target).then((s) => s.size, () => NaN);
          if (limit !== null && !(size <= limit)) return (served = await allowPreviewMedia(target));
          const blob = await (await fetch(address)).blob();
          return (owned = URL.createObjectURL(blob));
        })
        .then(
          (address) => {
            if (live) setAfterAddress(address);
            else if (owned) URL.revokeObjectURL(owned);
            else if (served) releasePreviewMedia(served);
          },
          () => {
            if (!live) return;
            setAfterAddress(null);
            setUnplayable(true);
          },
        );
    } else setAfterAddress(null);
    return () => {
      live = false;
      if (owned) URL.revokeObjectURL(owned);
      if (served) releasePreviewMedia(served);
    };
  }, [shown, noEncode, sourceAddress, outputKind, ext, format, limit]);

  // The output's size for the badge.
  useEffect(() => {
    let live = true;
    if (!shown || noEncode || shown.sourcePreview) return;
    const read = (bytes: number) => live && setSizeRead({ of: shown, bytes });
    if (shown.tempFilePath) void host().stat(shown.tempFilePath).then((s) => read(s.size), () => {});
    else if (afterAddress && afterAddress !== sourceAddress) void fetch(afterAddress).then((r) => r.blob()).then((b) => read(b.size), () => {});
    return () => {
      live = false;
    };
  }, [shown, afterAddress, sourceAddress, noEncode]);
  const outputSize = shown && !noEncode && !shown.sourcePreview && sizeRead?.of === shown ? sizeRead.bytes : null;

  const pauseBoth = useCallback(() => {
    sourceEl.current?.pause();
    afterEl.current?.pause();
  }, []);

  const recordPosition = useCallback(() => setPosition(sourceEl.current?.currentTime ?? time), [time]);

  const sync = useRef<PreviewSync | null>(null);
  // A pause for a change the view makes: the sync resumes what was playing.
  const holdBoth = useCallback(() => sync.current!.hold(sourceEl.current, afterEl.current), []);

  // A new format: play on where the user is.
  const lastFormat = useRef(format);
  useEffect(() => {
    if (lastFormat.current === format) return;
    lastFormat.current = format;
    recordPosition();
    if (!isMediaKind(outputKind)) return;
    holdBoth();
  }, [format, outputKind, recordPosition, holdBoth]);

  useEffect(() => {
    if (!enabled) {
      pauseBoth();
      setPlaying(false);
    }
  }, [enabled, pauseBoth]);

  // Trim changes move the source back into the range.
  useEffect(() => {
    const el = sourceEl.current;
    if (!el) return;
    if (el.currentTime < trim.start || el.currentTime > trim.end) el.currentTime = trim.start;
  }, [trim.start, trim.end, meta.duration]);

  // Who is heard.
  const audibleSide: "before" | "after" =
    mode === "trim" || !isMediaKind(outputKind) ? "before" : sourceKind === "audio" && outputKind === "audio" ? listenTo : "after";
  useEffect(() => {
    if (sourceEl.current && "muted" in sourceEl.current) (sourceEl.current as unknown as HTMLMediaElement).muted = !soundOn || audibleSide !== "before";
    if (afterEl.current && "muted" in afterEl.current) (afterEl.current as unknown as HTMLMediaElement).muted = !soundOn || audibleSide !== "after";
  });

  const muteAll = useCallback(() => {
    previewSoundOn = false;
    setSoundOn(false);
  }, []);

  const play = useCallback(() => {
    const el = sourceEl.current;
    if (!el) return;
    setPlaying(true);
    el.play().catch((error: unknown) => {
      const name = (error as { name?: string })?.name;
      if (name === "NotAllowedError") {
        muteAll();
        if ("muted" in el) (el as unknown as HTMLMediaElement).muted = true;
        void el.play().catch(() => setPlaying(false));
        // A pause from the sync while a preview is made interrupts the start: playback stays wanted.
      } else if (name !== "AbortError") setPlaying(false);
    });
  }, [muteAll]);

  const togglePlay = useCallback(() => {
    if (playingRef.current) {
      setPlaying(false);
      pauseBoth();
    } else play();
  }, [play, pauseBoth]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.code !== "Space" || typingTarget(e.target)) return;
      e.preventDefault();
      togglePlay();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [togglePlay]);

  // The frame loop.
  const inputsRef = useRef<Parameters<PreviewSync["step"]>[1] | null>(null);
  inputsRef.current = {
    source: sourceEl.current,
    after: afterEl.current,
    playing,
    outputIsMedia: isMediaKind(outputKind),
    sourceIsVideo: sourceKind === "video",
    output: noEncode ? { stage: "full", sourcePreview: true } : shown,
    stale: preview.stale,
    loading: preview.loading,
    error: !!preview.error,
    trim,
    noEncode,
    afterAudible: audibleSide === "after",
    afterMutedAudio: outputKind === "audio" && audibleSide !== "after",
    duration: meta.duration,
  };
  // One sync for the view's life, there from the first render: a pause it made while a preview was made must be resumed by it.
  sync.current ??= new PreviewSync({
    setShownTime: setTime,
    setPreviewPosition: (seconds) => setPosition(seconds),
    afterOnScreen: () => {
      const address = afterAddressRef.current;
      setOnScreenAddress((current) => (address && current !== address ? address : current));
    },
    holdFrame: () => {
      const canvas = held.current;
      const video = afterEl.current as unknown as HTMLVideoElement | null;
      if (!canvas || !video || !(video instanceof HTMLVideoElement) || !video.videoWidth) return;
      const scale = Math.min(1, 640 / video.videoWidth);
      canvas.width = Math.round(video.videoWidth * scale);
      canvas.height = Math.round(video.videoHeight * scale);
      canvas.getContext("2d")?.drawImage(video, 0, 0, canvas.width, canvas.height);
    },
    soundRefused: muteAll,
  });
  useEffect(() => {
    let frame = 0;
    const loop = () => {
      if (inputsRef.current) sync.current?.step(performance.now(), { ...inputsRef.current, source: sourceEl.current, after: afterEl.current });
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(frame);
  }, []);

  const sourceLoaded = (el: Media & { videoWidth?: number; videoHeight?: number; naturalWidth?: number; naturalHeight?: number }) => {
    const width = el.videoWidth || el.naturalWidth || 0;
    const height = el.videoHeight || el.naturalHeight || 0;
    const duration = Number.isFinite(el.duration) ? el.duration : 0;
    setMeta({ duration, width, height });
    if (width && height) props.onSourceSize?.(file, { width, height });
    if (temporal && isMediaKind(outputKind) && duration) {
      el.currentTime = trim.start;
      play();
    }
  };

  const sourceEnded = () => {
    const el = sourceEl.current;
    if (!el) return;
    el.currentTime = trim.start;
    if (sourceKind !== "video" || playingRef.current || ext !== "gif") void el.play().catch(() => {});
  };

  const afterEnded = () => {
    const full = noEncode || shown?.sourcePreview || shown?.stage === "full";
    const restart = full ? { source: trim.start, after: noEncode || shown?.sourcePreview ? trim.start : 0 } : null;
    sync.current!.afterEnded(sourceEl.current, afterEl.current, restart);
    if (!full && !preview.loading) recordPosition();
  };

  // Crop box. Until the source's frame size is read, a crop is neither
  // measured against it nor edited: it would be cut to a 1-pixel frame.
  const frameKnown = meta.width > 0 && meta.height > 0;
  const frameCrop = crop ? (frameKnown ? normalizeCrop(crop, meta.width, meta.height) : crop) : null;
  // Edits build on the latest edit, not on the last drawn crop: a second field
  // changed before the first change is drawn must not put the first one back.
  const editedCrop = useRef<{ from: CropRect | null; crop: CropRect | null }>({ from: crop, crop: frameCrop });
  if (editedCrop.current.from !== crop) editedCrop.current = { from: crop, crop: frameCrop };
  const changeCrop = (next: Partial<CropRect>) => {
    if (!frameKnown) return;
    recordPosition();
    const base = editedCrop.current.crop ?? { x: 0, y: 0, width: meta.width, height: meta.height };
    const next_ = normalizeCrop({ ...base, ...next }, meta.width, meta.height);
    const sent = outputKind === "video" ? evenCrop(next_, meta.width, meta.height) : next_;
    editedCrop.current = { from: editedCrop.current.from, crop: sent };
    props.onCrop(sent);
  };
  const startDrag = (handle: Handle | "move") => (down: React.PointerEvent) => {
    down.preventDefault();
    down.stopPropagation();
    const box = frameEl.current?.getBoundingClientRect();
    const startCrop = frameCrop ?? { x: 0, y: 0, width: meta.width, height: meta.height };
    if (!box || !box.width || !box.height || !frameKnown) return;
    const scaleX = meta.width / box.width;
    const scaleY = meta.height / box.height;
    const [x0, y0] = [down.clientX, down.clientY];
    const move = (e: PointerEvent) => {
      const dx = (e.clientX - x0) * scaleX;
      const dy = (e.clientY - y0) * scaleY;
      const c = { ...startCrop };
      if (handle === "move") {
        c.x += dx;
        c.y += dy;
      } else {
        if (handle.includes("w")) {
          c.x = Math.min(startCrop.x + startCrop.width - 1, startCrop.x + dx);
          c.width = startCrop.width - (c.x - startCrop.x);
        }
        if (handle.includes("e")) c.width = startCrop.width + dx;
        if (handle.includes("n")) {
          c.y = Math.min(startCrop.y + startCrop.height - 1, startCrop.y + dy);
          c.height = startCrop.height - (c.y - startCrop.y);
        }
        if (handle.includes("s")) c.height = startCrop.height + dy;
      }
      changeCrop(c);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // A moved slider's arguments reach this view some renders later, through the
  // window's settings. Until they do, the slider shows the value the user set and
  // the preview is not ready: what it shows was made for the value before.
  const argsKey = JSON.stringify([path, format, args]);
  const [pendingCompression, setPendingCompression] = useState<{ from: string; strength: number } | null>(null);
  const compressionPending = pendingCompression?.from === argsKey ? pendingCompression : null;
  useEffect(() => {
    if (pendingCompression && pendingCompression.from !== argsKey) setPendingCompression(null);
  }, [argsKey, pendingCompression]);

  const changeCompression = (strength: number) => {
    // A slider drawn disabled takes no value, whatever event reaches it.
    if (!control?.adjustable) return;
    if (playingRef.current) holdBoth();
    recordPosition();
    const next = compressionArgsFor(control, strength);
    // New arguments start the preview again when they arrive; the same ones run it again now.
    if (compressionArgsChange(args, next, format, control.audioOnly)) setPendingCompression({ from: argsKey, strength });
    else setGeneration((g) => g + 1);
    props.onArgs(next, withoutCompressionArgs(props.sharedArgs ?? args, format, control.audioOnly));
  };

  // Before its first run the preview waits for the memory limit and for a picture or video source to tell
  // its size or fail; until then it is not ready, whatever it showed before.
  const awaitingSource =
    enabled && !props.finalOutput && !noEncode && !sourceError && !previewEnabled && (limit === null || sourceKind === "image" || sourceKind === "video");
  const state = compressionPending || awaitingSource ? "loading" : preview.error ? "error" : preview.loading || preview.stale ? "loading" : "ready";
  const showAfter = mode !== "trim" && (!!afterAddress || mode === "crop");
  const splitShown = !mode && (sourceKind === "image" || sourceKind === "video") && (outputKind === "image" || outputKind === "video") && !!afterAddress && !unplayable;
  const mixed = mode === "crop" || (!splitShown && !mode && (sourceKind !== outputKind || sourceKind === "pdf" || sourceKind === "document"));
  const message = previewMessage({ sourceError, memoryLimitKnown: limit !== null, unplayable, previewError: preview.error });
  const afterDetail = afterBadgeDetail({
    stale: preview.stale,
    output: shown,
    noEncode,
    sourceSize: file.size,
    outputSize,
    loading: preview.loading || !!compressionPending || awaitingSource,
    translate: (text) => t(text),
  });

  const beforeView: ReactNode = (() => {
    if (!sourceAddress) return null;
    if (ext === "gif")
      return (
        <AnimatedImagePlayer
          ref={sourceEl as never}
          src={sourceAddress}
          label={t("Before")}
          onLoadedMetadata={(e) => sourceLoaded(e.currentTarget as never)}
          onEnded={sourceEnded}
          onError={(e) => setSourceError(e.error instanceof Error ? e.error.message : t(SOURCE_IMAGE_FAILED))}
        />
      );
    if (sourceKind === "pdf" || sourceKind === "document")
      return <PortableDocumentView src={sourceAddress} format={ext} label={t("Before")} file={file as InputFile & Blob} />;
    // No media ref: a picture has nothing to play or pause.
    if (sourceKind === "image")
      return (
        <img
          src={sourceAddress}
          alt={t("Before")}
          onLoad={(e) => sourceLoaded(e.currentTarget as never)}
          onError={() => setSourceError(t(SOURCE_IMAGE_FAILED))}
        />
      );
    if (sourceKind === "video")
      return (
        <SafeMedia
          kind="video"
          ref={sourceEl as never}
          src={sourceAddress}
          autoPlay
          playsInline
          muted
          onLoadedMetadata={(e) => sourceLoaded(e.currentTarget as never)}
          onEnded={sourceEnded}
          onError={() => setSourceError(t(SOURCE_VIDEO_FAILED))}
          onPlay={() => setPlaying(true)}
          aria-label={t("Before")}
        />
      );
    if (sourceKind === "audio")
      return (
        <>
          <SafeMedia kind="audio" ref={sourceEl as never} src={sourceAddress} onLoadedMetadata={(e) => sourceLoaded(e.currentTarget as never)} onEnded={sourceEnded} />
          <AudioAnalysisView src={sourceAddress} time={time} duration={meta.duration} size={file.size} view={audioView} />
        </>
      );
    return null;
  })();

  const acknowledge = () => {
    setOnScreenAddress(afterAddress);
    preview.acknowledge(shown);
  };
  const failAfter = () => setUnplayable(true);

  const afterView: ReactNode = (() => {
    if (!afterAddress) return <span className="portable-updating">{t("Updating preview…")}</span>;
    if (shown?.draft) return <img src={afterAddress} alt={t("Draft preview")} onLoad={acknowledge} onError={failAfter} />;
    const fmt = (shown?.format ?? format).toLowerCase();
    if (outputKind === "video" && (fmt === "gif" || fmt === "webp") && !noEncode && !shown?.sourcePreview && !shown?.playbackPath)
      return <AnimatedImagePlayer ref={afterEl as never} src={afterAddress} label={t("After")} onLoadedData={acknowledge} onError={failAfter} />;
    if (outputKind === "pdf" || outputKind === "document")
      return <PortableDocumentView src={afterAddress} format={fmt} label={t("After")} onReady={acknowledge} resources={(shown?.previewResources ?? []) as never} />;
    if (outputKind === "image") return <img src={afterAddress} alt={t("After")} onLoad={acknowledge} onError={failAfter} />;
    if (outputKind === "video")
      return (
        <SafeMedia
          kind="video"
          ref={afterEl as never}
          src={afterAddress}
          autoPlay
          playsInline
          muted
          onLoadedData={(e) => {
            const v = e.currentTarget;
            if (v.currentTime === 0 && Number.isFinite(v.duration)) v.currentTime = Math.min(0.001, v.duration / 2);
            acknowledge();
          }}
          onEnded={afterEnded}
          onError={failAfter}
          aria-label={t("After")}
        />
      );
    if (outputKind === "audio")
      return (
        <>
          <SafeMedia kind="audio" ref={afterEl as never} src={afterAddress} onLoadedData={acknowledge} onEnded={afterEnded} onError={failAfter} />
          <AudioAnalysisView src={afterAddress} time={time} duration={shown?.previewDuration ?? meta.duration} size={outputSize} view={audioView} />
        </>
      );
    return <span>{t("Convert to view this output")}</span>;
  })();

  const editor = (
    <div
      className="portable-editor"
      style={{ ["--portable-source-aspect" as string]: `${meta.width || 16} / ${meta.height || 9}` }}
      data-mode={mode ?? "compress"}
      data-temporal={String(temporal)}
      data-preview-state={state}
      data-preview-stage={shown?.stage ?? ""}
      data-output-format={noEncode ? ext : shown?.format ?? ""}
      data-playing={String(playing)}
      data-testid="portable-editor"
    >
      <div className={`portable-media${mixed ? " mixed" : ""}`}>
        <div className="portable-source">
          <div ref={frameEl} className="portable-source-frame">
            {beforeView}
            {mode === "crop" && meta.width > 0 && (
              <div className="portable-crop-layer">
                <div
                  className="portable-crop-box"
                  data-testid="crop-box"
                  style={{
                    left: `${((frameCrop?.x ?? 0) / meta.width) * 100}%`,
                    top: `${((frameCrop?.y ?? 0) / meta.height) * 100}%`,
                    width: `${((frameCrop?.width ?? meta.width) / meta.width) * 100}%`,
                    height: `${((frameCrop?.height ?? meta.height) / meta.height) * 100}%`,
                  }}
                  onPointerDown={startDrag("move")}
                >
                  {HANDLES.map((h) => (
                    <span key={h} role="button" aria-label={`${t("Resize crop")} ${h}`} className={`portable-crop-handle ${h}`} data-handle={h} onPointerDown={startDrag(h)} />
                  ))}
                </div>
              </div>
            )}
          </div>
        </div>
        {showAfter && (
          <div
            className={`portable-after${splitShown ? " split" : ""}${(preview.stale || (preview.loading && onScreenAddress !== afterAddress)) && !preview.error ? " updating" : ""}`}
            style={splitShown ? { clipPath: `inset(0 0 0 ${split}%)` } : undefined}
            data-testid="portable-after"
          >
            {afterView}
            {outputKind === "video" && !shown?.draft && (
              <canvas ref={held} className="portable-held-frame" style={{ visibility: onScreenAddress === afterAddress ? "hidden" : "visible" }} />
            )}
          </div>
        )}
        {splitShown && (
          <>
            <div className="portable-split-grip" style={{ left: `${splitGripPosition(split, frameEl.current?.clientWidth ?? 0)}px` }} />
            <input
              type="range"
              min={0}
              max={100}
              value={split}
              aria-label={t("Before and after comparison")}
              className="portable-split-range"
              onChange={(e) => setSplit(Number(e.target.value))}
            />
          </>
        )}
      </div>
      <div className="portable-badges">
        <span className="badge" data-testid="badge-before">
          {t("Before")} · {formatPreviewSize(file.size)}
        </span>
        <span className="badge" data-testid="badge-after">
          {t("After")}
          {afterDetail ? ` · ${afterDetail}` : ""}
        </span>
      </div>
      {message && (
        <p className="portable-preview-message" data-testid="preview-message">
          {t(message)}
        </p>
      )}
      <div className="portable-toolbar">
        {temporal && (isMediaKind(outputKind)) && mode !== "trim" && (
          <button type="button" className="btn btn-circle btn-sm" aria-label={playing ? t("Pause") : t("Play")} onClick={togglePlay}>
            <PreviewIcon name={playing ? "pause" : "play"} />
          </button>
        )}
        {props.canCrop && (
          <button
            type="button"
            className="btn btn-sm"
            disabled={!meta.width}
            aria-pressed={mode === "crop"}
            onClick={() => props.onMode(mode === "crop" ? null : "crop")}
            data-testid="preview-crop"
          >
            <PreviewIcon name="crop" /> {mode === "crop" ? t("Done cropping") : t("Crop")}
          </button>
        )}
        <span className="truncate" title={file.name}>
          {file.name}
        </span>
        {temporal && isMediaKind(outputKind) && format.toLowerCase() !== "gif" && format.toLowerCase() !== "webp" && (
          <button
            type="button"
            className="btn btn-sm"
            aria-pressed={soundOn}
            aria-label={soundOn ? t("Mute") : t("Unmute")}
            onClick={() => {
              previewSoundOn = !soundOn;
              setSoundOn(!soundOn);
            }}
          >
            <PreviewIcon name={soundOn ? "sound" : "muted"} />
          </button>
        )}
        {props.canTrim && (
          <button type="button" className="btn btn-sm" aria-pressed={mode === "trim"} onClick={() => props.onMode(mode === "trim" ? null : "trim")} data-testid="preview-trim">
            <PreviewIcon name="trim" /> {mode === "trim" ? t("Done trimming") : t("Trim")}
          </button>
        )}
        <button type="button" className="btn btn-ghost btn-sm" disabled={!enabled} aria-label={t("Remove file")} onClick={() => props.onRemove(props.index)}>
          ✕
        </button>
      </div>
    </div>
  );

  const strength = compressionPending?.strength ?? (control ? control.strength ?? control.defaultStrength ?? 0 : 0);
  const controls = (
    <fieldset disabled={!enabled} className="flex min-w-0 flex-col gap-2" data-testid="preview-controls">
      {mode === "crop" && (
        <>
          <label className="flex items-center gap-2 text-sm">
            <span>{t("Aspect ratio")}</span>
            <select
              className="select select-bordered select-xs"
              aria-label={t("Aspect ratio")}
              disabled={!frameKnown}
              defaultValue="free"
              onChange={(e) => {
                const preset = ASPECT_PRESETS.find((p) => p.label === e.target.value);
                if (preset) {
                  recordPosition();
                  const shaped = aspectCrop(frameCrop, preset.ratio, meta.width, meta.height);
                  props.onCrop(outputKind === "video" ? evenCrop(shaped, meta.width, meta.height) : shaped);
                }
              }}
            >
              <option value="free">{t("Free")}</option>
              {ASPECT_PRESETS.map((p) => (
                <option key={p.label} value={p.label}>
                  {p.label}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="btn btn-xs self-start" onClick={() => {
              editedCrop.current = { from: editedCrop.current.from, crop: null };
              props.onCrop(null);
            }} data-testid="preview-crop-reset">
            {t("Reset")}
          </button>
          {outputKind === "video" && (
            <p className="text-xs opacity-70" data-testid="preview-crop-even">
              {t("A video keeps even sizes and positions, so odd values are rounded down.")}
            </p>
          )}
          {!frameKnown && (
            <p className="text-xs opacity-70" role="status" data-testid="preview-crop-waiting">
              {t("Reading the picture's size…")}
            </p>
          )}
          <div className="grid grid-cols-4 gap-2">
            {(
              [
                ["width", "W", 1],
                ["height", "H", 1],
                ["x", "X", 0],
                ["y", "Y", 0],
              ] as const
            ).map(([key, label, min]) => (
              <label key={key} className="flex items-center gap-1 text-sm">
                <span>{label}</span>
                <EditedInput
                  type="number"
                  min={min}
                  className="input input-bordered input-xs w-20"
                  data-testid={`preview-crop-${key}`}
                  disabled={!frameKnown}
                  value={Math.round(frameCrop?.[key] ?? (key === "width" ? meta.width : key === "height" ? meta.height : 0))}
                  onChange={(e) => changeCrop({ [key]: Number(e.target.value) })}
                />
              </label>
            ))}
          </div>
        </>
      )}
      {mode === "trim" && meta.duration > 0 && sourceAddress && (
        <TrimTimeline
          key={sourceAddress}
          src={sourceAddress}
          video={sourceKind === "video"}
          animated={ext === "gif"}
          duration={meta.duration}
          time={time}
          trim={trim}
          onTrim={props.onTrim}
          onSeek={(seconds) => {
            if (sourceEl.current) sourceEl.current.currentTime = seconds;
            setTime(seconds);
          }}
          playing={playing}
          onPlay={togglePlay}
        />
      )}
      {!mode && props.canAdjustCompression && control && (
        <div className="flex min-w-0 flex-col gap-1 text-sm" data-testid="compression">
          {/* The two ends above a slider as wide as the column, so a narrow window never pushes it aside. */}
          <div className="flex flex-wrap items-center justify-between gap-x-2 text-xs">
            <span>{noEncode ? t("Lossless") : t("Higher quality")}</span>
            <span>{t("Smaller file")}</span>
          </div>
          <div className="relative flex items-center">
            <EditedInput
              type="range"
              min={0}
              max={100}
              step={1}
              aria-label={t("Compression")}
              disabled={!control.adjustable}
              value={Math.round(strength)}
              onChange={(e) => changeCompression(Number(e.target.value))}
              className="range range-xs w-full"
            />
            {control.lossless?.position !== undefined && (
              <span className="portable-lossless-mark" title={control.lossless.kind === "range" ? t("Lossless throughout") : t("Lossless")} style={{ position: "absolute", left: `${control.lossless.position}%` }} />
            )}
          </div>
          <button type="button" className="btn btn-xs self-start" onClick={() => changeCompression(KEEP_SOURCE_STRENGTH)}>
            {noEncode ? t("Same as source") : control.usingDefault ? (control.sourceDefault ? t("Same as source") : t("Default")) : t("Reset")}
          </button>
        </div>
      )}
      {temporal && outputKind === "audio" && !mode && (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <button
            type="button"
            className="btn btn-xs"
            onClick={() => {
              if (!playing && !soundOn) {
                previewSoundOn = true;
                setSoundOn(true);
              }
              togglePlay();
            }}
          >
            {playing ? t("Pause") : t("Play")}
          </button>
          {sourceKind === "audio" && (
            <label className="flex flex-wrap items-center gap-1">
              <span>{t("Listen to")}</span>
              <select className="select select-bordered select-xs" value={listenTo} onChange={(e) => setListenTo(e.target.value as "before" | "after")}>
                <option value="before">{t("Before")}</option>
                <option value="after">{t("After")}</option>
              </select>
            </label>
          )}
        </div>
      )}
      {(sourceKind === "audio" || outputKind === "audio") && (
        <label className="flex flex-wrap items-center gap-1 text-sm">
          <span>{t("Audio view")}</span>
          <select className="select select-bordered select-xs" value={audioView} onChange={(e) => setAudioView(e.target.value as AudioView)}>
            {AUDIO_VIEWS.map((v) => (
              <option key={v} value={v}>
                {{ Waveform: t("Waveform"), Spectrogram: t("Spectrogram"), Spectrum: t("Spectrum"), Meters: t("Meters") }[v]}
              </option>
            ))}
          </select>
        </label>
      )}
      {props.paths.length > 1 && (
        <div className="flex gap-2">
          <button type="button" className="btn btn-xs" onClick={props.onBack}>
            {t("Back to files")}
          </button>
          <button type="button" className="btn btn-xs" disabled={props.index <= 0} onClick={() => props.onSelect(props.index - 1)}>
            {t("Previous file")}
          </button>
          <button type="button" className="btn btn-xs" disabled={props.index >= props.paths.length - 1} onClick={() => props.onSelect(props.index + 1)}>
            {t("Next file")}
          </button>
        </div>
      )}
    </fieldset>
  );

  if (!containers.editor || !containers.controls) return null;
  return (
    <>
      {createPortal(editor, containers.editor)}
      {createPortal(controls, containers.controls)}
    </>
  );
});
