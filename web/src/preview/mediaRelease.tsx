// Changing and letting go of media sources without stopping the page.
//
// This web engine plays page (blob:) addresses through a pipeline whose
// streaming thread, while a stream starts, waits for the page's thread to
// take note of it. Tearing that pipeline down from the page's thread at the
// same moment (a new src, load() or a removed src) waits for the streaming
// thread in turn, and the page hangs for good. So an element that gets a new
// address, or goes, is paused first and its old pipeline let go only a
// moment later, once its stream is still.
import { forwardRef, useCallback, useEffect, useRef, type AudioHTMLAttributes, type ForwardedRef, type VideoHTMLAttributes } from "react";

export const RELEASE_DELAY_MS = 250;

type Later = (run: () => void, ms: number) => unknown;
const defaultLater: Later = (run, ms) => setTimeout(run, ms);

function pauseQuietly(el: HTMLMediaElement): void {
  try {
    el.pause();
  } catch {
    // an element that cannot pause has nothing playing
  }
}

/** Pauses the element now and drops its source and pipeline after `delay` ms. */
export function releaseMedia(el: HTMLMediaElement, delay = RELEASE_DELAY_MS, later: Later = defaultLater): void {
  pauseQuietly(el);
  later(() => {
    el.removeAttribute("src");
    el.load();
  }, delay);
}

type SafeMediaProps = { kind: "video" | "audio"; src?: string | null } & Omit<VideoHTMLAttributes<HTMLVideoElement> & AudioHTMLAttributes<HTMLAudioElement>, "src">;

/**
 * A video or audio element whose source is set by this rule: the first at
 * once, a later one after a pause and RELEASE_DELAY_MS; the element is
 * released the same way when it goes (React then drops its ref).
 */
export const SafeMedia = forwardRef(function SafeMedia({ kind, src, ...rest }: SafeMediaProps, ref: ForwardedRef<HTMLMediaElement>) {
  const own = useRef<HTMLMediaElement | null>(null);
  const setRef = useCallback(
    (el: HTMLMediaElement | null) => {
      if (!el && own.current) releaseMedia(own.current);
      own.current = el;
      if (typeof ref === "function") ref(el);
      else if (ref) ref.current = el;
    },
    [ref],
  );
  useEffect(() => {
    const el = own.current;
    if (!el) return;
    const wanted = src ?? null;
    if (el.getAttribute("src") === wanted) return;
    const apply = () => {
      // The media server answers the page's origin only to a CORS request,
      // and without one a drawn frame would taint its canvas.
      if (wanted && /^https?:/i.test(wanted)) el.crossOrigin = "anonymous";
      else el.removeAttribute("crossorigin");
      if (wanted) el.setAttribute("src", wanted);
      else {
        el.removeAttribute("src");
        el.load();
      }
    };
    if (!el.hasAttribute("src")) return apply();
    pauseQuietly(el);
    const timer = setTimeout(apply, RELEASE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [src]);
  return kind === "video" ? <video ref={setRef as never} {...rest} /> : <audio ref={setRef as never} {...rest} />;
});
