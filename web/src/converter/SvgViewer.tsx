// The traced SVG, inline so each of its parts can be hovered and picked.
// The markup is cleaned first (sanitizeSvgForPreview); the page's policy
// forbids inline script as the second layer.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { sanitizeSvgForPreview } from "../preview/svgSanitize";

const PART_SELECTOR = "path, polygon, polyline, rect, circle, ellipse";
const HIGHLIGHT = "oklch(var(--p))";
type Saved = { stroke: string; strokeWidth: string; vectorEffect: string; filter: string; opacity: string; cursor: string; transition: string };

export function SvgViewer({ svgText }: { svgText: string }) {
  const { t } = useLanguage();
  const markup = useMemo(() => sanitizeSvgForPreview(svgText), [svgText]);
  const host = useRef<HTMLDivElement>(null);
  const [parts, setParts] = useState<SVGElement[]>([]);
  const [hovered, setHovered] = useState<number | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const saved = useRef(new Map<SVGElement, Saved>());

  useEffect(() => {
    const found = Array.from(host.current?.querySelectorAll<SVGElement>(PART_SELECTOR) ?? []);
    saved.current = new Map(
      found.map((el) => [
        el,
        { stroke: el.style.stroke, strokeWidth: el.style.strokeWidth, vectorEffect: el.style.getPropertyValue("vector-effect"), filter: el.style.filter, opacity: el.style.opacity, cursor: el.style.cursor, transition: el.style.transition },
      ]),
    );
    found.forEach((el, i) => {
      el.dataset.part = String(i);
      el.style.cursor = "pointer";
      el.style.transition = "opacity 120ms, filter 120ms, stroke-width 120ms";
    });
    setParts(found);
    setHovered(null);
    setSelected(null);
  }, [markup]);

  useEffect(() => {
    parts.forEach((el, i) => {
      const original = saved.current.get(el);
      if (!original) return;
      const outline = i === selected ? 2.5 : i === hovered ? 1.75 : 0;
      if (outline) {
        el.style.stroke = HIGHLIGHT;
        el.style.strokeWidth = `${outline}px`;
        el.style.setProperty("vector-effect", "non-scaling-stroke");
        el.style.filter = `drop-shadow(0 0 2px ${HIGHLIGHT})`;
      } else {
        el.style.stroke = original.stroke;
        el.style.strokeWidth = original.strokeWidth;
        el.style.setProperty("vector-effect", original.vectorEffect);
        el.style.filter = original.filter;
      }
      el.style.opacity = selected !== null && i !== selected ? "0.18" : original.opacity;
    });
  }, [parts, hovered, selected]);

  const partOf = (target: EventTarget | null): number | null => {
    const index = (target as SVGElement | null)?.dataset?.part;
    return index === undefined ? null : Number(index);
  };
  const shown = selected ?? hovered;

  if (!markup) return null;
  return (
    <div className="relative h-full w-full" data-testid="svg-viewer">
      <div
        ref={host}
        className="h-full w-full"
        onMouseOver={(e) => setHovered(partOf(e.target))}
        onMouseLeave={() => setHovered(null)}
        onClick={(e) => setSelected(partOf(e.target))}
        dangerouslySetInnerHTML={{ __html: markup }}
      />
      {shown !== null && (
        <span className="badge badge-neutral absolute left-2 top-2" data-testid="svg-part">
          {t("Part {value} / {partCount}", { value: String(shown + 1), partCount: String(parts.length) })}
        </span>
      )}
    </div>
  );
}
