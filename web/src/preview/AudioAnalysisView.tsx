// Waveform, spectrogram, spectrum or level meters of an audio source.
import "./preview.css";
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import {
  analyzeAudioSource, audioInfoLine, drawAudioView, meterRows, AUDIO_CANVAS, OVER_MEMORY, type AudioAnalysis, type AudioView,
} from "./audioAnalysis";
import { isAbort, readWithinLimit } from "./readLimited";

export interface AudioAnalysisViewProps {
  src?: string | null;
  time: number;
  duration?: number | null;
  size?: number | null;
  view?: AudioView;
}

const readAudio = async (src: string, cap: number, signal?: AbortSignal) => {
  const bytes = await readWithinLimit(src, cap, { unreadable: "Could not read the audio for analysis.", tooLarge: OVER_MEMORY, checkAnnounced: true }, signal);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
};

export function AudioAnalysisView({ src, time, duration, size, view = "Waveform" }: AudioAnalysisViewProps) {
  const { t } = useLanguage();
  const [analysis, setAnalysis] = useState<AudioAnalysis | null>(null);
  const [error, setError] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    setAnalysis(null);
    setError(null);
    if (!src || !duration) return;
    const controller = new AbortController();
    void (async () => {
      try {
        const limit = await getMaxInMemoryFileSizeBytes();
        const result = await analyzeAudioSource({ src, size, duration, limit, signal: controller.signal }, readAudio);
        if (!controller.signal.aborted) setAnalysis(result);
      } catch (failure) {
        if (!controller.signal.aborted && !isAbort(failure)) setError(failure instanceof Error ? failure.message : String(failure));
      }
    })();
    return () => controller.abort();
  }, [src, size, duration]);

  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context || !analysis) return;
    const colour = getComputedStyle(canvas.current!).color || "currentColor";
    drawAudioView(context, analysis.channels, view, { time, duration: duration ?? 0, colour });
  }, [analysis, view, time, duration]);

  return (
    <div className="portable-waveform">
      {error ? (
        <p className="portable-waveform-message" role="status">{t(error)}</p>
      ) : view === "Meters" && analysis ? (
        <div className="portable-meters">
          {meterRows(analysis.channels).map((row) => (
            <div key={row.label} className="portable-meter">
              <strong>{row.label}</strong>
              <span>{`${t("Sample peak")} ${row.peak} dBFS`}</span>
              <span>{`${t("RMS")} ${row.rms} dBFS`}</span>
              <span>{`${t("Crest")} ${row.crest} dB`}</span>
            </div>
          ))}
        </div>
      ) : (
        <canvas ref={canvas} width={AUDIO_CANVAS.width} height={AUDIO_CANVAS.height} aria-hidden="true" />
      )}
      {analysis ? <p className="portable-waveform-info">{audioInfoLine(analysis.channels.length, analysis.sampleRate, view, t)}</p> : null}
    </div>
  );
}
