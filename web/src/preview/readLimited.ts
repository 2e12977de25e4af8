// Reads an address into memory no further than a byte limit: the body is
// taken piece by piece and the reader is cancelled however the read ends.

export interface LimitedReadTexts {
  /** A failed answer or fetch. */
  unreadable: string;
  /** More bytes than the limit, announced or read. */
  tooLarge: string;
  /** Refuse at once when the announced length is over the limit. */
  checkAnnounced?: boolean;
}

const abortError = () => new DOMException("The read was abandoned", "AbortError");

export async function readWithinLimit(
  address: string,
  limit: number,
  texts: LimitedReadTexts,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  let response: Response;
  try {
    response = await fetch(address, signal ? { signal } : {});
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw new Error(texts.unreadable, { cause: error });
  }
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    throw new Error(texts.unreadable);
  }
  const announced = Number(response.headers.get("content-length"));
  if (texts.checkAnnounced && Number.isFinite(announced) && announced > limit) {
    await response.body?.cancel().catch(() => {});
    throw new Error(texts.tooLarge);
  }
  if (!response.body) {
    const whole = new Uint8Array(await response.arrayBuffer());
    if (whole.byteLength > limit) throw new Error(texts.tooLarge);
    return whole;
  }
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) throw new Error(texts.tooLarge);
      parts.push(value);
    }
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw error;
  } finally {
    await reader.cancel().catch(() => {});
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

export const isAbort = (error: unknown): boolean => (error as { name?: string } | null)?.name === "AbortError";
