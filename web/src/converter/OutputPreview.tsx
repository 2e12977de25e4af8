// The small output preview of one file when the preview component is not
// shown: the input as it will be cropped, the live SVG trace, or a card with
// the output's name and format.
import { useEffect, useRef, type ReactElement, type RefObject } from "react";
import type { CropRect } from "../conversion/edits";
import { isImageFormat, isVideoFormat } from "../catalogue/formats";
import { useLanguage } from "../i18n/LanguageProvider";
import { extensionOf, stemOf, type InputFile } from "./files";
import { formatFileSize } from "./intake";
import { SvgViewer } from "./SvgViewer";
import { SafeMedia } from "../preview/mediaRelease";

const CROP_COLOUR = "#f6d860";
const LONGEST_SIDE = 600;

export interface OutputPreviewProps {
  format: string;
  files: readonly InputFile[];
  fileType: string | null;
  cropSettings: CropRect | null;
  maxPreviewSize: number;
  /** An object address of the first file (page files within the limit only). */
  sourceUrl: string | null;
  convertedPreviewUrl: string | null;
  convertedPreviewSvg: string | null;
  convertedPreviewError: string | null;
  isConvertedPreviewLoading: boolean;
}

/** The output's name: the input's base name and the format, cut to 30 characters. */
export function outputPreviewName(inputName: string, format: string): string {
  const name = `${stemOf(inputName)}.${format}`;
  return name.length > 30 ? `${name.slice(0, 30)}...` : name;
}

function CroppedImage({ src, crop }: { src: string; crop: CropRect }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const img = new Image();
    img.onload = () => {
      const el = canvas.current;
      if (!el) return;
      const scale = Math.min(1, LONGEST_SIDE / Math.max(img.naturalWidth, img.naturalHeight));
      el.width = Math.round(img.naturalWidth * scale);
      el.height = Math.round(img.naturalHeight * scale);
      const ctx = el.getContext("2d");
      if (!ctx) return;
      ctx.filter = "grayscale(1)";
      ctx.drawImage(img, 0, 0, el.width, el.height);
      ctx.filter = "none";
      const [x, y, w, h] = [crop.x * scale, crop.y * scale, crop.width * scale, crop.height * scale];
      ctx.drawImage(img, crop.x, crop.y, crop.width, crop.height, x, y, w, h);
      ctx.strokeStyle = CROP_COLOUR;
      ctx.lineWidth = 2;
      ctx.strokeRect(x, y, w, h);
    };
    img.src = src;
  }, [src, crop]);
  return <canvas ref={canvas} className="max-h-full max-w-full" data-testid="output-preview-crop" />;
}

function CroppedVideo({ src, crop }: { src: string; crop: CropRect }) {
  const video = useRef<HTMLVideoElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let frame = 0;
    const draw = () => {
      const v = video.current;
      const el = canvas.current;
      const ctx = el?.getContext("2d");
      if (v && el && ctx && v.videoWidth > 0) {
        el.width = v.videoWidth;
        el.height = v.videoHeight;
        ctx.drawImage(v, 0, 0);
        ctx.fillStyle = "rgba(0, 0, 0, 0.5)";
        ctx.fillRect(0, 0, el.width, crop.y);
        ctx.fillRect(0, crop.y + crop.height, el.width, el.height - crop.y - crop.height);
        ctx.fillRect(0, crop.y, crop.x, crop.height);
        ctx.fillRect(crop.x + crop.width, crop.y, el.width - crop.x - crop.width, crop.height);
        ctx.strokeStyle = CROP_COLOUR;
        ctx.lineWidth = 3;
        ctx.strokeRect(crop.x, crop.y, crop.width, crop.height);
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [crop]);
  return (
    <>
      <SafeMedia kind="video" ref={video as RefObject<HTMLMediaElement>} src={src} muted loop autoPlay playsInline className="hidden" />
      <canvas ref={canvas} className="max-h-full max-w-full" data-testid="output-preview-crop" />
    </>
  );
}

export function OutputPreview(props: OutputPreviewProps) {
  const { t } = useLanguage();
  const { format, files, fileType, cropSettings, maxPreviewSize, sourceUrl } = props;
  if (!format) {
    return (
      <p className="text-sm opacity-70" data-testid="output-preview">
        {t("Select the output format and click{value}{text}", { value: " ", text: t("Convert") })}
      </p>
    );
  }
  const file = files[0];
  if (!file) {
    return (
      <p className="text-sm opacity-70" data-testid="output-preview">
        {t("Select a file to convert to {text}", { text: format.toUpperCase() })}
      </p>
    );
  }
  const name = outputPreviewName(file.name, format);
  if (file.pathBacked || file.size > maxPreviewSize) {
    return (
      <div className="card bg-base-200 p-4 text-sm" data-testid="output-preview">
        <strong>{name}</strong>
        <span>{t("Large file ({formatFileSize}) - Preview disabled", { formatFileSize: formatFileSize(file.size) })}</span>
      </div>
    );
  }
  const input = extensionOf(file.name);
  const visualInput = fileType === "image" || fileType === "image-magick" || fileType === "video" || isImageFormat(input) || isVideoFormat(input);
  const visualTarget = isImageFormat(format.toLowerCase()) || isVideoFormat(format.toLowerCase());
  if (visualInput && visualTarget) {
    let view: ReactElement | null = null;
    if (props.convertedPreviewSvg) view = <SvgViewer svgText={props.convertedPreviewSvg} />;
    else if (props.convertedPreviewUrl) view = <img src={props.convertedPreviewUrl} alt="" className="max-h-full max-w-full" />;
    else if (sourceUrl && isVideoFormat(input)) {
      view = cropSettings ? <CroppedVideo src={sourceUrl} crop={cropSettings} /> : <SafeMedia kind="video" src={sourceUrl} muted loop autoPlay playsInline className="max-h-full max-w-full" />;
    } else if (sourceUrl) {
      view = cropSettings ? <CroppedImage src={sourceUrl} crop={cropSettings} /> : <img src={sourceUrl} alt="" className="max-h-full max-w-full" />;
    }
    return (
      <div className="relative flex min-h-48 items-center justify-center bg-base-200" data-testid="output-preview">
        {view}
        {cropSettings && <span className="badge badge-warning absolute left-2 top-2">{t("Cropped")}</span>}
        {props.isConvertedPreviewLoading && <span className="loading loading-spinner absolute right-2 top-2" aria-label={t("Loading")} />}
        {props.convertedPreviewError && (
          <div className="alert alert-error absolute bottom-2 left-2 right-2 py-1 text-xs" title={props.convertedPreviewError}>
            {t("Preview update failed")}
          </div>
        )}
      </div>
    );
  }
  return (
    <div className="card bg-base-200 p-4 text-sm" data-testid="output-preview">
      <span aria-hidden="true">📄</span>
      <strong>{name}</strong>
      <span>{t("{value} Format", { value: format.toUpperCase() })}</span>
    </div>
  );
}
