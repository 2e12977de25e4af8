// Addresses of local files for image, media and fetch loads through the
// shell's asset scheme. A load succeeds only for a file the native side
// admitted (a dialog pick, a drop, or allow_portable_preview).

import { invoke } from "./index";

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

export interface AdmittedReadDeps {
  admit(path: string): Promise<unknown>;
  load(address: string): Promise<Response>;
}

const defaultReadDeps: AdmittedReadDeps = {
  admit: (path) => invoke("allow_portable_preview", { path }),
  load: (address) => fetch(address),
};

/**
 * The bytes of a file the user picked or dropped, through the asset scheme:
 * the native side admits it only for a converting window and a path in the
 * run-time scope, and the bytes then arrive as they are instead of as base64
 * through the command channel (a 15 MB comic read and unpacked in 0.25 s
 * instead of 0.6 s). Rejects with the admission's sentence, or when the
 * load fails.
 */
export async function readAdmittedFile(path: string, deps: AdmittedReadDeps = defaultReadDeps): Promise<Uint8Array> {
  await deps.admit(path);
  const response = await deps.load(assetAddress(path));
  if (!response.ok) throw new Error(`Could not read ${path} (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}
