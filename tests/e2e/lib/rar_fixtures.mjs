// Stored RAR 4 and RAR 5 archives, as tests/native/comic_archive/rar_builder.h
// writes them: no RAR creator ships with Debian, and stored entries are all
// a reader needs.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const vint = (v) => {
  const out = [];
  do {
    let c = v & 0x7f;
    v = Math.floor(v / 128);
    if (v) c |= 0x80;
    out.push(c);
  } while (v);
  return out;
};
const le = (v, n) => Array.from({ length: n }, (_, i) => Math.floor(v / 2 ** (8 * i)) & 0xff);

const block5 = (body) => {
  const sized = Buffer.from([...vint(body.length), ...body]);
  return Buffer.concat([Buffer.from(le(crc32(sized), 4)), sized]);
};

/** A RAR 5 archive of stored files [{name, data}]. */
export function rar5(items) {
  const parts = [Buffer.from("Rar!\x1a\x07\x01\x00", "latin1"), block5([1, 0, 0])];
  for (const { name, data } of items) {
    const header = [2, 0x02, ...vint(data.length), 0x04, ...vint(data.length), ...vint(0o100644), ...le(crc32(data), 4), 0, 1, ...vint(name.length), ...Buffer.from(name)];
    parts.push(block5(header), data);
  }
  parts.push(block5([5, 0, 0]));
  return Buffer.concat(parts);
}

const block4 = (afterCrc) => Buffer.concat([Buffer.from(le(crc32(afterCrc) & 0xffff, 2)), Buffer.from(afterCrc)]);

/** A RAR 4 archive of stored files [{name, data}]. */
export function rar4(items) {
  const parts = [Buffer.from("Rar!\x1a\x07\x00", "latin1"), block4([0x73, ...le(0, 2), ...le(13, 2), ...le(0, 6)])];
  for (const { name, data } of items) {
    const nameBytes = [...Buffer.from(name)];
    const head = [
      0x74, ...le(0x8000, 2), ...le(32 + nameBytes.length, 2),
      ...le(data.length, 4), ...le(data.length, 4), 3, ...le(crc32(data), 4),
      ...le(0x21, 4), 29, 0x30, ...le(nameBytes.length, 2), ...le(0o100644, 4), ...nameBytes,
    ];
    parts.push(block4(head), data);
  }
  parts.push(block4([0x7b, ...le(0x4000, 2), ...le(7, 2)]));
  return Buffer.concat(parts);
}
