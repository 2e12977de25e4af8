// Style bits from an OpenType/TrueType font program. Every read is bounds
// checked: the bytes come from the PDF and may be cut short or lie.

export interface FontTableTraits {
  bold?: boolean;
  italic?: boolean;
}

function u16(b: Uint8Array, at: number): number | null {
  return at >= 0 && at + 2 <= b.length ? (b[at] << 8) | b[at + 1] : null;
}

function u32(b: Uint8Array, at: number): number | null {
  return at >= 0 && at + 4 <= b.length ? ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3] : null;
}

function tableDirectory(b: Uint8Array): Map<string, { offset: number; length: number }> | null {
  const tag = u32(b, 0);
  if (tag !== 0x00010000 && tag !== 0x4f54544f && tag !== 0x74727565) return null;
  const count = u16(b, 4);
  if (count === null || count > 512) return null;
  const tables = new Map<string, { offset: number; length: number }>();
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    const offset = u32(b, at + 8);
    const length = u32(b, at + 12);
    if (offset === null || length === null) return null;
    if (offset + length > b.length) continue;
    tables.set(String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]), { offset, length });
  }
  return tables;
}

/** Bold and italic as the font's own tables state them; empty when unreadable. */
export function fontTableTraits(program: Uint8Array | null | undefined): FontTableTraits {
  if (!program || program.length < 12) return {};
  const tables = tableDirectory(program);
  if (!tables) return {};
  const traits: FontTableTraits = {};
  const os2 = tables.get("OS/2");
  if (os2 && os2.length >= 64) {
    const weight = u16(program, os2.offset + 4);
    const selection = u16(program, os2.offset + 62);
    if (weight !== null && weight >= 600 && weight <= 1000) traits.bold = true;
    if (selection !== null && (selection & 0x201) !== 0) traits.italic = true;
  }
  const head = tables.get("head");
  if (head && head.length >= 46) {
    const style = u16(program, head.offset + 44);
    if (style !== null) {
      if (style & 1) traits.bold = true;
      if (style & 2) traits.italic = true;
    }
  }
  const post = tables.get("post");
  if (post && post.length >= 8) {
    const raw = u32(program, post.offset + 4);
    if (raw !== null) {
      const angle = (raw | 0) / 65536;
      if (Math.abs(angle) > 2) traits.italic = true;
    }
  }
  return traits;
}
