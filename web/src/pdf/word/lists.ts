// Lists: runs of labelled paragraphs become numbered or bulleted lists when
// their labels count without gaps; anything else keeps its label as text.
import type { Block, ListDefinition, ListModel, ParagraphBlock } from "./docModel";
import { BULLET, MULTI_LEVEL } from "./lines";

type Format = ListDefinition["format"];

const ROMAN: Record<string, number> = { i: 1, v: 5, x: 10, l: 50, c: 100, d: 500, m: 1000 };

function romanValue(text: string): number | null {
  const s = text.toLowerCase();
  let total = 0;
  for (let i = 0; i < s.length; i++) {
    const v = ROMAN[s[i]], next = ROMAN[s[i + 1]] ?? 0;
    if (!v) return null;
    total += v < next ? -v : v;
  }
  return total > 0 ? total : null;
}

export interface ParsedLabel { format: Format; value: number; before: string; after: string }

/** Reads an enumerator label ("3.", "(b)", "iv)") into its format and value. */
export function parseEnumerator(label: string): ParsedLabel | null {
  const m = /^(\(?)(\d{1,3}|[A-Za-z]|[ivxlcdm]{1,6}|[IVXLCDM]{1,6})([.)\]:])$/.exec(label);
  if (!m) return null;
  const [, before, core, after] = m;
  if (/^\d+$/.test(core)) return { format: "decimal", value: Number(core), before, after };
  if (/^[ivxlcdm]+$/.test(core) && !/^[cdlm]$/.test(core)) {
    const v = romanValue(core);
    if (v !== null) return { format: "lowerRoman", value: v, before, after };
  }
  if (/^[IVXLCDM]{2,}$/.test(core)) {
    const v = romanValue(core);
    if (v !== null) return { format: "upperRoman", value: v, before, after };
  }
  if (/^[a-z]$/.test(core)) return { format: "lowerLetter", value: core.charCodeAt(0) - 96, before, after };
  if (/^[A-Z]$/.test(core)) return { format: "upperLetter", value: core.charCodeAt(0) - 64, before, after };
  return null;
}

function clusterRank(values: number[], within: number): (v: number) => number {
  const centres: number[] = [];
  for (const v of [...values].sort((a, b) => a - b)) {
    if (!centres.length || v - centres[centres.length - 1] > within) centres.push(v);
  }
  return (v: number) => {
    let best = 0;
    centres.forEach((c, k) => { if (Math.abs(c - v) < Math.abs(centres[best] - v)) best = k; });
    return best;
  };
}

function labelStyle(p: ParagraphBlock): string {
  const r = p.runs.find((x) => x.text.trim()) ?? p.runs[0];
  return `${Math.round(p.size)}|${r?.bold}|${r?.color}`;
}

function literal(p: ParagraphBlock): void {
  if (!p.label || p.literalLabel) return;
  const first = p.runs[0];
  const base = first ?? { text: "", font: p.label.font ?? "Calibri", size: p.size, bold: false, italic: false, underline: false, strike: false, color: "000000", vertical: "none" as const, link: null };
  p.runs.unshift({ ...base, text: p.label.text, font: p.label.font ?? base.font, link: null, tab: false, break: false },
    { ...base, text: "", tab: true, link: null, break: false });
  p.literalLabel = true;
}

/** Finds list runs in the block sequence; returns the list definitions. */
export function buildLists(blocks: Block[]): ListModel[] {
  const lists: ListModel[] = [];
  const runs: ParagraphBlock[][] = [];
  let run: ParagraphBlock[] = [];
  let lastLabelled: ParagraphBlock | null = null;
  const end = () => { if (run.length) runs.push(run); run = []; lastLabelled = null; };
  for (let i = 0; i < blocks.length; i++) {
    const b = blocks[i];
    if (b.type !== "paragraph") { end(); continue; }
    if (b.label) {
      if (lastLabelled && !b.tagged && labelStyle(lastLabelled) !== labelStyle(b)) end();
      run.push(b);
      lastLabelled = b;
      continue;
    }
    if (lastLabelled && Math.abs(b.firstLineX0 - lastLabelled.label!.bodyX) <= 3) {
      const later = run.filter((p) => p.label && p !== run[0]).map((p) => p.spaceBefore);
      const allowed = 1.5 * Math.max(6, ...later);
      const sameItem = b.tagged ? (b.listInfo?.liId && b.listInfo.liId === lastLabelled.listInfo?.liId) || b.page !== lastLabelled.page : false;
      if (sameItem || b.spaceBefore <= allowed) { run.push(b); continue; }
    }
    end();
  }
  end();

  for (const r of runs) {
    const labelled = r.filter((p) => p.label);
    if (!labelled.length) continue;
    if (labelled.length === 1 && !labelled[0].tagged) { literal(labelled[0]); continue; }
    if (MULTI_LEVEL.test(labelled[0].label!.text)) { labelled.forEach(literal); continue; }
    const rank = clusterRank(labelled.map((p) => p.label!.x0), 4);
    const levelOf = (p: ParagraphBlock) => Math.min(8, Math.max(0, p.listInfo ? p.listInfo.level : rank(p.label!.x0)));
    const levels = new Map<number, ParagraphBlock[]>();
    for (const p of labelled) {
      const l = levelOf(p);
      if (!levels.has(l)) levels.set(l, []);
      levels.get(l)!.push(p);
    }
    const definitions: ListDefinition[] = [];
    let ok = true;
    for (const [level, items] of [...levels.entries()].sort((a, b) => a[0] - b[0])) {
      const firstLabel = items[0].label!;
      const common = { level, indent: items[0].indentLeft, hanging: items[0].hanging || 18, font: firstLabel.font };
      if (BULLET.test(firstLabel.text)) {
        definitions.push({ ...common, kind: "bullet", text: firstLabel.text, format: "decimal", start: 1 });
        continue;
      }
      const parsed = items.map((p) => parseEnumerator(p.label!.text));
      const p0 = parsed[0];
      if (!p0 || parsed.some((q) => !q || q.format !== p0.format || q.after !== p0.after || q.before !== p0.before)) { ok = false; break; }
      // Numbered without gaps; a restart only right after a deeper item, from the same start.
      for (let k = 1; k < items.length; k++) {
        const prevIdx = r.indexOf(items[k - 1]), idx = r.indexOf(items[k]);
        const between = r.slice(prevIdx + 1, idx).filter((p) => p.label);
        const restarted = parsed[k]!.value === p0.value && between.some((p) => levelOf(p) > level);
        if (parsed[k]!.value !== parsed[k - 1]!.value + 1 && !restarted) { ok = false; break; }
      }
      if (!ok) break;
      definitions.push({ ...common, kind: "number", text: `${p0.before}%${level + 1}${p0.after}`, format: p0.format, start: p0.value });
    }
    if (!ok) { labelled.forEach(literal); continue; }
    const reference = `list-${lists.length}`;
    lists.push({ reference, definitions });
    for (const p of labelled) p.numbering = { reference, level: levelOf(p) };
  }
  return lists;
}
