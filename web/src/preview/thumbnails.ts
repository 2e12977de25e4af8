// Twelve small JPEG pictures along a video or animation for the trim strip.
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { createAnimationPainter, parseAnimatedImage } from "./animatedImage";
import { readWithinLimit } from "./readLimited";
import { releaseMedia } from "./mediaRelease";

export const THUMBNAIL_COUNT = 12;
const WIDTH = 96;
const HEIGHT = 60;

export const thumbnailTimes = (duration: number): number[] =>
  Array.from({ length: THUMBNAIL_COUNT }, (_, k) => ((k + 0.5) * duration) / THUMBNAIL_COUNT);

function picture(source: CanvasImageSource): string {
  const canvas = document.createElement("canvas");
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No canvas");
  context.drawImage(source, 0, 0, WIDTH, HEIGHT);
  return canvas.toDataURL("image/jpeg", 0.65);
}

async function animationThumbnails(src: string, duration: number, live: () => boolean): Promise<string[]> {
  const limit = await getMaxInMemoryFileSizeBytes();
  const data = await readWithinLimit(src, limit, { unreadable: "Could not read the animation", tooLarge: "Animation too large", checkAnnounced: true });
  const animation = parseAnimatedImage(data);
  if (!animation || !live()) return [];
  const canvas = document.createElement("canvas");
  const painter = createAnimationPainter(canvas, animation);
  const out: string[] = [];
  try {
    for (const time of thumbnailTimes(Math.min(duration, animation.duration))) {
      if (!live()) return [];
      await painter.paint(time);
      out.push(picture(canvas));
    }
  } finally {
    painter.close();
  }
  return out;
}

async function videoThumbnails(src: string, duration: number, live: () => boolean): Promise<string[]> {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.playsInline = true;
  const out: string[] = [];
  try {
    // A frame of the media server's answer is drawn only from a CORS load.
    if (/^https?:/i.test(src)) video.crossOrigin = "anonymous";
    video.src = src;
    for (const time of thumbnailTimes(duration)) {
      if (!live()) return [];
      await new Promise<void>((resolve, reject) => {
        const done = () => {
          video.removeEventListener("seeked", onSeeked);
          video.removeEventListener("error", onError);
        };
        const onSeeked = () => {
          done();
          resolve();
        };
        const onError = () => {
          done();
          reject(new Error("Could not read the video"));
        };
        video.addEventListener("seeked", onSeeked);
        video.addEventListener("error", onError);
        video.currentTime = Math.min(time, Math.max(0, duration - 0.01));
      });
      out.push(picture(video));
    }
  } finally {
    releaseMedia(video);
  }
  return out;
}

/** The pictures, or an empty list on any failure or when `live` turns false. */
export async function timelineThumbnails(src: string, animated: boolean, duration: number, live: () => boolean): Promise<string[]> {
  try {
    const pictures = animated ? await animationThumbnails(src, duration, live) : await videoThumbnails(src, duration, live);
    return live() ? pictures : [];
  } catch {
    return [];
  }
}
