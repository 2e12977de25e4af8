// The crop panel of the main window when the preview component is not shown:
// a free-form box (a still of a video in free mode) or an aspect-locked area,
// reporting the crop in whole source pixels.
import Cropper from "cropperjs";
import "cropperjs/dist/cropper.css";
import { useEffect, useRef, useState } from "react";
import EasyCrop, { type Area } from "react-easy-crop";
import type { CropRect } from "../conversion/edits";
import { useLanguage } from "../i18n/LanguageProvider";
import { CROP_ASPECTS, isGifSource, roundedArea, type CropAspect } from "./cropPanels";

export interface CropPanelProps {
  src: string;
  type: "image" | "video";
  name?: string;
  onCropChange: (crop: CropRect | null) => void;
  onClose: () => void;
  initialCrop?: CropRect | null;
}

async function naturalSize(src: string, type: "image" | "video"): Promise<{ width: number; height: number; still: string }> {
  if (type === "image") {
    const img = new Image();
    img.src = src;
    await img.decode();
    return { width: img.naturalWidth, height: img.naturalHeight, still: src };
  }
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.src = src;
  await new Promise<void>((resolve, reject) => {
    video.onloadeddata = () => resolve();
    video.onerror = () => reject(new Error("This video codec cannot be played here. You can still convert the file."));
  });
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext("2d")?.drawImage(video, 0, 0);
  const still = await new Promise<string>((resolve) => canvas.toBlob((b) => resolve(b ? URL.createObjectURL(b) : src), "image/png"));
  return { width: video.videoWidth, height: video.videoHeight, still };
}

export function CropPanel({ src, type, name, onCropChange, onClose, initialCrop }: CropPanelProps) {
  const { t } = useLanguage();
  const gif = isGifSource(src, name);
  const [aspect, setAspect] = useState<CropAspect>(CROP_ASPECTS[0]);
  const [size, setSize] = useState<{ width: number; height: number; still: string } | null>(null);
  const [crop, setCrop] = useState<CropRect | null>(initialCrop ?? null);
  const [zoom, setZoom] = useState(1);
  const [position, setPosition] = useState({ x: 0, y: 0 });
  const [error, setError] = useState<string | null>(null);
  const image = useRef<HTMLImageElement>(null);
  const cropper = useRef<Cropper | null>(null);
  const report = useRef(onCropChange);
  report.current = onCropChange;

  useEffect(() => {
    let live = true;
    naturalSize(src, type).then(
      (found) => {
        if (!live) return;
        setSize(found);
        if (!initialCrop) {
          const whole = { x: 0, y: 0, width: found.width, height: found.height };
          setCrop(whole);
          report.current(whole);
        }
      },
      (e) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [src, type]);

  useEffect(() => () => {
    if (size && size.still !== src) URL.revokeObjectURL(size.still);
  }, [size, src]);

  // A GIF crops only freely.
  useEffect(() => {
    if (gif && aspect.ratio !== null) setAspect(CROP_ASPECTS[0]);
  }, [gif, aspect]);

  useEffect(() => {
    if (aspect.ratio !== null || !size || !image.current) return;
    const box = new Cropper(image.current, {
      viewMode: 1,
      dragMode: "move",
      autoCropArea: 1,
      cropBoxMovable: true,
      cropBoxResizable: true,
      wheelZoomRatio: 0.1,
      toggleDragModeOnDblclick: false,
      data: crop ?? undefined,
      crop() {
        const data = box.getData(true);
        const next = { x: data.x, y: data.y, width: data.width, height: data.height };
        setCrop(next);
        report.current(next);
        const canvas = box.getCanvasData();
        if (size.width > 0) setZoom(canvas.width / size.width);
      },
    });
    cropper.current = box;
    return () => {
      box.destroy();
      cropper.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [aspect, size]);

  const chooseAspect = (next: CropAspect) => {
    setAspect(next);
    // The locked area's zoom counts from its own fit, not from the free box's canvas.
    setZoom(1);
    setPosition({ x: 0, y: 0 });
    if (next.ratio === null && !crop && size) {
      const whole = { x: 0, y: 0, width: size.width, height: size.height };
      setCrop(whole);
      report.current(whole);
    }
  };

  const applyZoom = (value: number) => {
    setZoom(value);
    if (cropper.current) cropper.current.zoomTo(value);
  };

  return (
    <div className="flex h-full flex-col gap-3" data-testid="crop-panel">
      <div className="flex flex-wrap gap-1" role="group" aria-label={t("Aspect ratio")}>
        {CROP_ASPECTS.map((option) => (
          <button
            key={option.label}
            type="button"
            className={`btn btn-xs ${option === aspect ? "btn-primary" : ""}`}
            disabled={gif && option.ratio !== null}
            title={gif && option.ratio !== null ? t("GIFs only support free cropping") : undefined}
            onClick={() => chooseAspect(option)}
          >
            {t(option.label)}
          </button>
        ))}
      </div>
      {gif && <p className="text-xs opacity-70">{t("GIFs only support free cropping")}</p>}
      <div className="relative min-h-64 flex-1 overflow-hidden bg-base-300">
        {error && <p role="alert">{error}</p>}
        {size && aspect.ratio === null && <img ref={image} src={size.still} alt="" className="block max-w-full" />}
        {size && aspect.ratio !== null && (
          <EasyCrop
            {...(type === "video" ? { video: src } : { image: src })}
            aspect={aspect.ratio}
            crop={position}
            zoom={zoom}
            objectFit="contain"
            showGrid
            onCropChange={setPosition}
            onZoomChange={setZoom}
            onCropComplete={(_area: Area, pixels: Area) => {
              const next = roundedArea(pixels);
              setCrop(next);
              report.current(next);
            }}
            mediaProps={type === "video" ? { muted: true, loop: true, autoPlay: true } : {}}
          />
        )}
      </div>
      <div className="grid grid-cols-4 gap-2 text-sm">
        {([["x", t("X:")], ["y", t("Y:")], ["width", t("Width:")], ["height", t("Height:")]] as const).map(([key, label]) => (
          <label key={key} className="flex items-center gap-1">
            <span>{label}</span>
            <input className="input input-bordered input-xs w-20" readOnly value={crop ? String(crop[key]) : ""} data-testid={`crop-${key}`} />
          </label>
        ))}
      </div>
      <label className="flex items-center gap-2 text-sm">
        <span>{t("Zoom:")}</span>
        <input type="range" min={0.1} max={3} step={0.01} value={zoom} onChange={(e) => applyZoom(Number(e.target.value))} className="range range-xs" />
      </label>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="btn"
          onClick={() => {
            if (size) setCrop({ x: 0, y: 0, width: size.width, height: size.height });
            report.current(null);
            onClose();
          }}
        >
          {t("Clear Crop")}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            report.current(crop);
            onClose();
          }}
        >
          {t("Apply Crop")}
        </button>
      </div>
    </div>
  );
}
