// A canvas that plays GIF and WebP animations frame by frame and behaves
// like a media element, so the preview can seek it and keep it in step.
import "./preview.css";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { getMaxInMemoryFileSizeBytes } from "../preferences/desktopMemoryLimit";
import { createAnimationPainter, decodeFrame, parseAnimatedImage } from "./animatedImage";
import { AnimatedPlayback, exposeMedia, type MediaLike, type Paintable } from "./animatedPlayback";
import { isAbort, readWithinLimit } from "./readLimited";

export const ANIMATION_OVER_LIMIT =
  "Animation preview exceeds the memory limit in Settings. You can still convert and save the file.";

export type AnimatedImageElement = HTMLCanvasElement & MediaLike;

export interface PlayerEvent {
  currentTarget: AnimatedImageElement;
  error?: unknown;
}

export interface AnimatedImagePlayerProps {
  src: string;
  label: string;
  onLoadedMetadata?: (event: PlayerEvent) => void;
  onLoadedData?: (event: PlayerEvent) => void;
  onEnded?: (event: PlayerEvent) => void;
  onPlay?: (event: PlayerEvent) => void;
  onPause?: (event: PlayerEvent) => void;
  onError?: (event: PlayerEvent) => void;
}

/** What a source becomes: a painter over an animation, or one still picture. */
export async function loadAnimatedSource(
  canvas: HTMLCanvasElement,
  data: Uint8Array,
  limit: number,
): Promise<{ painter: Paintable; duration: number; width: number; height: number }> {
  const animation = parseAnimatedImage(data);
  if (animation) {
    if (animation.width * animation.height * 12 > limit) throw new Error(ANIMATION_OVER_LIMIT);
    const painter = createAnimationPainter(canvas, animation);
    return { painter, duration: animation.duration, width: animation.width, height: animation.height };
  }
  const still = await decodeFrame(new Blob([data as Uint8Array<ArrayBuffer>]));
  const { width, height } = still.image as { width: number; height: number };
  canvas.width = width;
  canvas.height = height;
  let drawn = false;
  return {
    painter: {
      async paint() {
        if (drawn) return;
        canvas.getContext("2d")?.drawImage(still.image, 0, 0);
        drawn = true;
      },
      close: () => still.close(),
    },
    duration: Infinity,
    width,
    height,
  };
}

export const AnimatedImagePlayer = forwardRef<AnimatedImageElement | null, AnimatedImagePlayerProps>(function AnimatedImagePlayer(props, ref) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const handlers = useRef(props);
  handlers.current = props;
  useImperativeHandle(ref, () => canvas.current as AnimatedImageElement, []);

  useEffect(() => {
    const element = canvas.current;
    if (!element || !props.src) return;
    const controller = new AbortController();
    const target = element as AnimatedImageElement;
    const report = (name: "onLoadedMetadata" | "onLoadedData" | "onEnded" | "onPlay" | "onPause" | "onError", error?: unknown) => {
      if (!controller.signal.aborted) handlers.current[name]?.({ currentTarget: target, ...(error === undefined ? {} : { error }) });
    };
    const playback = new AnimatedPlayback({
      onPlay: () => report("onPlay"),
      onPause: () => report("onPause"),
      onEnded: () => report("onEnded"),
      onError: (error) => report("onError", error),
    });
    exposeMedia(element, playback);
    void (async () => {
      try {
        const limit = await getMaxInMemoryFileSizeBytes();
        const data = await readWithinLimit(
          props.src,
          limit,
          { unreadable: "This format cannot be displayed by this browser.", tooLarge: ANIMATION_OVER_LIMIT, checkAnnounced: true },
          controller.signal,
        );
        if (controller.signal.aborted) return;
        const source = await loadAnimatedSource(element, data, limit);
        if (controller.signal.aborted) {
          source.painter.close();
          return;
        }
        await playback.load(source.painter, source);
        report("onLoadedMetadata");
        report("onLoadedData");
      } catch (error) {
        if (!isAbort(error)) report("onError", error);
      }
    })();
    return () => {
      controller.abort();
      playback.stop();
    };
  }, [props.src]);

  return (
    <canvas
      ref={canvas}
      className="portable-animated-image"
      role="img"
      aria-label={props.label}
      style={{ width: "100%", height: "100%", objectFit: "contain" }}
    />
  );
});
