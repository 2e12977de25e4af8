// Bytes cross the channel as base64 text one way (to the native side) and
// arrive as a Uint8Array the other way.

// The engine's own base64 (where it has one) runs at memory speed; the
// loops below are what older engines and the page tests fall back to, and
// they cost seconds on a large output in the window.
type Base64Engine = {
  toBase64?: (this: Uint8Array) => string;
};
type Base64Constructor = { fromBase64?: (text: string) => Uint8Array };

export function toBase64(bytes: Uint8Array): string {
  const own = (Uint8Array.prototype as Base64Engine).toBase64;
  if (own) return own.call(bytes);
  return toBase64ByLoop(bytes);
}

export function toBase64ByLoop(bytes: Uint8Array): string {
  let text = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array {
  const own = (Uint8Array as unknown as Base64Constructor).fromBase64;
  if (own) return own(text);
  return fromBase64ByLoop(text);
}

export function fromBase64ByLoop(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/** What the file-system service answers for bytes, as a Uint8Array. */
export function asBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The file-system service answered no bytes");
}
