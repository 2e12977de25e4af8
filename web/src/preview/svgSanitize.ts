// SVG made from the user's picture is shown inline (so its parts can be
// highlighted), in a page that holds file and scope commands: it is cleaned
// twice, by DOMPurify's SVG profile and then by our own rules, and anything
// that could run, navigate or load from elsewhere goes.
import DOMPurify from "dompurify";

const SVG_NS = "http://www.w3.org/2000/svg";
const DROPPED_ELEMENTS = ["script", "foreignObject", "iframe", "object", "embed", "link", "metadata", "animate", "set", "style"];
const LOCAL_URL = /url\(\s*(['"]?)\s*([^)'"]*)\1\s*\)/gi;

/** True when every url(…) in the value points inside the document. */
function onlyLocalUrls(value: string): boolean {
  for (const match of value.matchAll(LOCAL_URL)) if (!match[2]!.startsWith("#")) return false;
  return true;
}

function keepsAttribute(name: string, value: string): boolean {
  const lower = name.toLowerCase();
  const text = value.toLowerCase().replace(/[\s\u0000-\u001f]+/g, "");
  if (lower.startsWith("on")) return false;
  if (text.includes("javascript:") || text.includes("data:text/html")) return false;
  if ((lower === "href" || lower === "xlink:href") && !value.trim().startsWith("#")) return false;
  if (/url\(/i.test(value) && !onlyLocalUrls(value)) return false;
  return true;
}

/** True when the document's prolog declares entities, which the engine's parser would expand without bound. */
export function declaresEntities(text: string): boolean {
  const root = text.search(/<(?![?!])/);
  return /<!ENTITY/.test(root < 0 ? text : text.slice(0, root));
}

/** The markup safe to insert, or "" for text that is not a well-formed SVG document or declares entities. */
export function sanitizeSvgForPreview(text: unknown): string {
  if (typeof text !== "string" || text.trim() === "" || declaresEntities(text)) return "";
  const parsed = new DOMParser().parseFromString(text, "image/svg+xml");
  if (parsed.getElementsByTagName("parsererror").length > 0) return "";
  const original = parsed.documentElement;
  if (!original || original.localName !== "svg" || original.namespaceURI !== SVG_NS) return "";

  const fragment = DOMPurify.sanitize(new XMLSerializer().serializeToString(original), {
    USE_PROFILES: { svg: true, svgFilters: true },
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
  const root = Array.from(fragment.childNodes).find((n): n is SVGSVGElement => (n as Element).localName === "svg");
  if (!root) return "";

  for (const tag of DROPPED_ELEMENTS) {
    for (const element of Array.from(root.querySelectorAll("*")).filter((e) => e.localName.toLowerCase() === tag.toLowerCase())) element.remove();
  }
  for (const element of [root, ...Array.from(root.querySelectorAll("*"))]) {
    for (const attribute of Array.from(element.attributes)) {
      if (!keepsAttribute(attribute.name, attribute.value)) element.removeAttributeNode(attribute);
    }
  }

  const width = root.getAttribute("width");
  const height = root.getAttribute("height");
  if (!root.hasAttribute("viewBox") && width !== null && height !== null && Number.isFinite(parseFloat(width)) && Number.isFinite(parseFloat(height))) {
    root.setAttribute("viewBox", `0 0 ${parseFloat(width)} ${parseFloat(height)}`);
  }
  root.setAttribute("width", "100%");
  root.setAttribute("height", "100%");
  if (!root.hasAttribute("preserveAspectRatio")) root.setAttribute("preserveAspectRatio", "xMidYMid meet");
  root.setAttribute("draggable", "false");
  root.setAttribute("style", "max-width: 100%; max-height: 100%; display: block;");
  if (!root.hasAttribute("xmlns")) root.setAttribute("xmlns", SVG_NS);
  return new XMLSerializer().serializeToString(root);
}
