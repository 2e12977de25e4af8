import { useEffect, useRef, type ReactNode } from "react";
import { currentWindowLabel, invoke } from "../bridge";
import { createUtilityFitter, FITTED_WINDOWS, utilityHeight } from "./utilityFit";
import "./components.css";

/** The frame of the small utility windows; fits the window's height to the content. */
export function UtilityWindow({ children }: { children: ReactNode }) {
  const frame = useRef<HTMLElement>(null);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!FITTED_WINDOWS.has(currentWindowLabel())) return;
    const frameEl = frame.current;
    const contentEl = content.current;
    if (!frameEl || !contentEl) return;

    const fitter = createUtilityFitter({
      measure: () => {
        const style = getComputedStyle(frameEl);
        return utilityHeight(
          contentEl.getBoundingClientRect().height,
          parseFloat(style.paddingTop) || 0,
          parseFloat(style.paddingBottom) || 0,
        );
      },
      send: (height) => invoke("fit_utility_window", { height }),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (handle) => cancelAnimationFrame(handle),
      onError: (error) => console.error("Could not fit utility window:", error),
    });

    fitter.schedule();
    let alive = true;
    document.fonts?.ready.then(() => alive && fitter.schedule());
    const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => fitter.schedule());
    observer?.observe(contentEl);
    return () => {
      alive = false;
      observer?.disconnect();
      fitter.dispose();
    };
  }, []);

  return (
    <main ref={frame} className="utility-window">
      <div ref={content} className="utility-content">
        {children}
      </div>
    </main>
  );
}
