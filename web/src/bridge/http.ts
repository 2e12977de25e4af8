// The HTTP service: GET only, without cookies, bounded, never towards this
// machine or a private network (checked natively after name resolution).
import { fromBase64 } from "./bytes";
import { invoke } from "./index";

export interface FetchAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  bodyBase64: string;
}

/** A Response built from the native answer; rejects with the refusal sentence. */
export async function fetchUrl(url: string): Promise<Response> {
  const answer = await invoke<FetchAnswer>("plugin:http|fetch", { url, method: "GET" });
  const body = fromBase64(answer.bodyBase64);
  // Status codes the Response constructor refuses (1xx) cannot carry a body here.
  const status = answer.status >= 200 && answer.status <= 599 ? answer.status : 502;
  const nullBody = status === 204 || status === 205 || status === 304;
  return new Response(nullBody ? null : new Blob([body as Uint8Array<ArrayBuffer>]), { status, statusText: answer.statusText, headers: answer.headers });
}
