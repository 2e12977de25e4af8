// The trim panel of the main window when the preview component is not shown:
// a track of thumbnails or a waveform with start and end handles, playback
// of the chosen range, and the range in source seconds.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import {
  barHeight,
  clampTrimEnd,
  clampTrimStart,
  formatTrimTime,
  initialTrimRange,
  placeholderPeaks,
  thumbnailCount,
  thumbnailTimes,
  waveformPeaks,
} from "./cropPanels";

export interface TrimReport {
  start: number;
  end: number;
  duration: number;
}

export interface TrimPanelProps {
  src: string;
  type: "video" | "audio";
  duration?: number;
  onTrimChange: (trim: TrimReport | null) => void;
  onClose: () => void;
  initialTrim?: { start?: number; end?: number; duration?: number } | null;
}

const TRACK_HEIGHT = 40;
const BARS = 750;

const typing = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
};

async function peaksOf(src: string): Promise<number[]> {
  if (!src.startsWith("blob:") || typeof AudioContext === "undefined") return placeholderPeaks(BARS);
  try {
    const bytes = await (await fetch(src)).arrayBuffer();
    const context = new AudioContext();
    try {
      const audio = await context.decodeAudioData(bytes);
      return waveformPeaks(audio.getChannelData(0), BARS);
    } finally {
      void context.close();
    }
  } catch {
    return placeholderPeaks(BARS);
  }
}

function seekTo(video: HTMLVideoElement, time: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Seek timeout")), 5000);
    video.onseeked = () => {
      clearTimeout(timer);
      setTimeout(resolve, 50);
    };
    video.currentTime = time;
  });
}

export function TrimPanel({ src, type, duration: given, onTrimChange, onClose, initialTrim }: TrimPanelProps) {
  const { t } = useLanguage();
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const bars = useRef<HTMLCanvasElement>(null);
  const [duration, setDuration] = useState(given && given > 0 ? given : 0);
  const [range, setRange] = useState(() => initialTrimRange(given ?? 0, initialTrim));
  const [current, setCurrent] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [showWave, setShowWave] = useState(type === "audio");
  const [thumbs, setThumbs] = useState<string[]>([]);
  const [peaks, setPeaks] = useState<number[] | null>(null);
  const [stripWidth, setStripWidth] = useState(0);
  const rangeRef = useRef(range);
  rangeRef.current = range;

  const loaded = () => {
    const el = media.current!;
    if (!given || given <= 0) {
      setDuration(el.duration);
      setRange((r) => (r.end > 0 ? r : initialTrimRange(el.duration, initialTrim)));
    }
    el.currentTime = rangeRef.current.start;
  };

  // The strip's width, settled 300 ms after resizing stops.
  useEffect(() => {
    const el = track.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => setStripWidth(el.clientWidth), 300);
    });
    observer.observe(el);
    setStripWidth(el.clientWidth);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, []);

  useEffect(() => {
    if (type !== "video" || showWave || !duration || !stripWidth) return;
    let live = true;
    const video = document.createElement("video");
    video.muted = true;
    video.preload = "auto";
    video.src = src;
    const made: string[] = [];
    video.onloadedmetadata = async () => {
      const width = Math.max(1, Math.round((TRACK_HEIGHT * video.videoWidth) / Math.max(1, video.videoHeight)));
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = TRACK_HEIGHT;
      for (const time of thumbnailTimes(duration, thumbnailCount(stripWidth, width))) {
        if (!live) return;
        try {
          await seekTo(video, time);
        } catch {
          continue;
        }
        canvas.getContext("2d")?.drawImage(video, 0, 0, width, TRACK_HEIGHT);
        made.push(canvas.toDataURL("image/jpeg", 0.7));
        if (live) setThumbs([...made]);
      }
    };
    return () => {
      live = false;
      video.removeAttribute("src");
    };
  }, [src, type, showWave, duration, stripWidth]);

  useEffect(() => {
    if (!showWave) return;
    let live = true;
    void peaksOf(src).then((found) => live && setPeaks(found));
    return () => {
      live = false;
    };
  }, [src, showWave]);

  useEffect(() => {
    const canvas = bars.current;
    if (!canvas || !peaks) return;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth || stripWidth || BARS;
    canvas.width = width * ratio;
    canvas.height = TRACK_HEIGHT * ratio;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.scale(ratio, ratio);
    ctx.fillStyle = getComputedStyle(canvas).color || "#570df8";
    const step = width / peaks.length;
    peaks.forEach((value, i) => {
      const h = barHeight(value, TRACK_HEIGHT);
      ctx.fillRect(i * step, (TRACK_HEIGHT - h) / 2, Math.max(1, step * 0.8), h);
    });
  }, [peaks, stripWidth]);

  const togglePlay = useCallback(() => {
    const el = media.current;
    if (!el) return;
    if (!el.paused) {
      el.pause();
      setPlaying(false);
      return;
    }
    const { start, end } = rangeRef.current;
    if (el.currentTime < start || el.currentTime >= end) el.currentTime = start;
    void el.play().then(() => setPlaying(true), () => setPlaying(false));
  }, []);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.code !== "Space" || typing(e.target)) return;
      e.preventDefault();
      togglePlay();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [togglePlay]);

  const timeUpdate = () => {
    const el = media.current!;
    setCurrent(el.currentTime);
    if (!el.paused && el.currentTime >= rangeRef.current.end) {
      el.pause();
      el.currentTime = rangeRef.current.start;
      setPlaying(false);
    }
  };

  const timeAt = (clientX: number) => {
    const box = track.current!.getBoundingClientRect();
    return box.width > 0 ? Math.min(duration, Math.max(0, ((clientX - box.left) / box.width) * duration)) : 0;
  };

  const drag = (handle: "start" | "end") => (down: React.PointerEvent) => {
    down.stopPropagation();
    const move = (e: PointerEvent) => {
      const at = timeAt(e.clientX);
      setRange((r) => (handle === "start" ? { ...r, start: clampTrimStart(at, r.end) } : { ...r, end: clampTrimEnd(at, r.start, duration) }));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const percent = (time: number) => (duration > 0 ? (time / duration) * 100 : 0);
  const MediaTag = type === "video" ? "video" : "audio";

  return (
    <div className="flex flex-col gap-3" data-testid="trim-panel">
      <MediaTag
        ref={media}
        src={src}
        preload="auto"
        className={type === "video" ? "max-h-80 w-full bg-black" : "hidden"}
        onLoadedMetadata={loaded}
        onTimeUpdate={timeUpdate}
        onPause={() => setPlaying(false)}
      />
      {type === "video" && (
        <button type="button" className="btn btn-xs self-start" onClick={() => setShowWave((w) => !w)}>
          {showWave ? t("Show video preview") : t("Show audio waveform")}
        </button>
      )}
      <div
        ref={track}
        className="relative h-10 w-full cursor-pointer overflow-hidden rounded bg-base-300 text-primary"
        data-testid="trim-track"
        onClick={(e) => {
          const at = timeAt(e.clientX);
          if (media.current) media.current.currentTime = at;
          setCurrent(at);
        }}
      >
        {showWave ? (
          <canvas ref={bars} className="h-full w-full text-primary" />
        ) : (
          <div className="flex h-full">
            {thumbs.map((thumb, i) => (
              <img key={i} src={thumb} alt="" className="h-full" draggable={false} />
            ))}
          </div>
        )}
        <div className="pointer-events-none absolute inset-y-0 left-0 bg-black/50" style={{ width: `${percent(range.start)}%` }} />
        <div className="pointer-events-none absolute inset-y-0 right-0 bg-black/50" style={{ width: `${100 - percent(range.end)}%` }} />
        <div className="pointer-events-none absolute inset-y-0 w-px bg-error" style={{ left: `${percent(current)}%` }} />
        <div role="slider" aria-label={t("Start")} aria-valuenow={range.start} className="absolute inset-y-0 w-2 cursor-ew-resize bg-primary" style={{ left: `calc(${percent(range.start)}% - 4px)` }} onPointerDown={drag("start")} data-testid="trim-start" />
        <div role="slider" aria-label={t("End")} aria-valuenow={range.end} className="absolute inset-y-0 w-2 cursor-ew-resize bg-primary" style={{ left: `calc(${percent(range.end)}% - 4px)` }} onPointerDown={drag("end")} data-testid="trim-end" />
      </div>
      <div className="flex flex-wrap gap-4 text-sm">
        <span>{t("Start: {formatTime}", { formatTime: formatTrimTime(range.start) })}</span>
        <span>{t("Duration: {formatTime}", { formatTime: formatTrimTime(range.end - range.start) })}</span>
        <span>{t("End: {formatTime}", { formatTime: formatTrimTime(range.end) })}</span>
        <span className="ml-auto font-mono">
          {formatTrimTime(current)} / {formatTrimTime(duration)}
        </span>
      </div>
      <div className="flex justify-end gap-2">
        <button type="button" className="btn" onClick={togglePlay}>
          {playing ? t("Pause") : t("Play")}
        </button>
        <button
          type="button"
          className="btn"
          onClick={() => {
            setRange({ start: 0, end: duration });
            onTrimChange(null);
            onClose();
          }}
        >
          {t("Clear Trim")}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            onTrimChange({ start: range.start, end: range.end, duration: range.end - range.start });
            onClose();
          }}
        >
          {t("Apply Trim")}
        </button>
      </div>
    </div>
  );
}
