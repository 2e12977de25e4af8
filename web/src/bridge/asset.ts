// Addresses of local files for image, media and fetch loads through the
// shell's asset scheme. A load succeeds only for a file the native side
// admitted (a dialog pick, a drop, or allow_portable_preview).

const ORIGIN = "asset://localhost";
const HEX = "0123456789ABCDEF";

function isUnreserved(byte: number): boolean {
  return (
    (byte >= 0x41 && byte <= 0x5a) || // A-Z
    (byte >= 0x61 && byte <= 0x7a) || // a-z
    (byte >= 0x30 && byte <= 0x39) || // 0-9
    byte === 0x2d || byte === 0x2e || byte === 0x5f || byte === 0x7e // - . _ ~
  );
}

/**
 * "asset://localhost" + the absolute path, each UTF-8 byte other than an
 * unreserved character and "/" percent-encoded (the native side decodes the
 * same way: src/shell/asset_scheme.cpp).
 */
export function assetAddress(path: string): string {
  let out = ORIGIN;
  for (const byte of new TextEncoder().encode(path)) {
    if (isUnreserved(byte) || byte === 0x2f) out += String.fromCharCode(byte);
    else out += "%" + HEX[byte >> 4] + HEX[byte & 15];
  }
  return out;
}
