// Structure-tree entries per marked-content id: reading order, lists, headings.
import type { StructNode } from "./pageModel";

export interface StructEntry {
  order: number;
  listId: string | null;
  listLevel: number;
  liId: string | null;
  label: boolean;
  blockId: string | null;
  role: string;
  heading: number | null;
  alt: string | null;
  tableId: string | null;
  row: number;
  cell: number;
  header: boolean;
}

const BLOCK_ROLES = new Set(["P", "H", "H1", "H2", "H3", "H4", "H5", "H6", "Title", "Caption", "TOCI", "BlockQuote", "Figure"]);

interface Context extends Omit<StructEntry, "order"> {}

export function structureEntries(tree: StructNode | null): Map<string, StructEntry> {
  const entries = new Map<string, StructEntry>();
  if (!tree) return entries;
  let order = 0, lists = 0, lis = 0, blocks = 0, tables = 0;
  const rowCount = new Map<string, number>();
  const cellCount = new Map<string, number>();
  const walk = (node: StructNode | { type: string; id: string }, ctx: Context, depth: number) => {
    if (depth > 200) return;
    if ("type" in node && (node as { type: string }).type === "content") {
      const id = (node as { id: string }).id;
      if (typeof id === "string" && !entries.has(id)) entries.set(id, { ...ctx, order: order++ });
      return;
    }
    const n = node as StructNode;
    const role = n.role ?? "";
    const next: Context = { ...ctx, role, alt: n.alt ?? ctx.alt };
    if (role === "L") { next.listId = `l${lists++}`; next.listLevel = ctx.listId ? ctx.listLevel + 1 : 0; }
    else if (role === "LI") { next.liId = `li${lis++}`; next.blockId = next.liId; next.label = false; }
    else if (role === "Lbl") next.label = true;
    else if (role === "LBody") next.label = false;
    else if (role === "Table") { next.tableId = `t${tables++}`; next.listId = null; next.liId = null; next.row = -1; }
    else if (role === "TR" && ctx.tableId) {
      // Rows count through THead, TBody and TFoot alike.
      next.row = rowCount.get(ctx.tableId) ?? 0;
      rowCount.set(ctx.tableId, next.row + 1);
      next.cell = -1;
    } else if ((role === "TD" || role === "TH") && ctx.tableId) {
      const key = `${ctx.tableId}/${ctx.row}`;
      next.cell = cellCount.get(key) ?? 0;
      cellCount.set(key, next.cell + 1);
      next.header = role === "TH";
      next.blockId = `c${blocks++}`;
    }
    else if (BLOCK_ROLES.has(role)) {
      next.blockId = ctx.liId && ctx.blockId === ctx.liId && !ctx.label ? ctx.blockId : `b${blocks++}`;
      const m = /^H([1-6])$/.exec(role);
      next.heading = role === "Title" || role === "H" ? 1 : m ? Number(m[1]) : null;
    }
    for (const child of n.children ?? []) walk(child, next, depth + 1);
  };
  walk(tree, { listId: null, listLevel: 0, liId: null, label: false, blockId: null, role: "", heading: null, alt: null, tableId: null, row: -1, cell: -1, header: false }, 0);
  return entries;
}
