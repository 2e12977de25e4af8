// The only module that touches the native channel. Everything else calls
// invoke() and listen() from here.

export type EventHandler<T> = (event: { event: string; id: number; payload: T }) => void;
export type UnlistenFn = () => void;

interface Internals {
  metadata: { currentWindow: { label: string }; currentWebview: { label: string; windowLabel: string } };
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler<unknown>): number;
  unlisten(event: string, id: number): void;
  dispatch(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __VESSA_INTERNALS__?: Internals;
  }
}

function internals(): Internals | undefined {
  return typeof window === "undefined" ? undefined : window.__VESSA_INTERNALS__;
}

/** The label of the window this page runs in; "main" outside the program. */
export function currentWindowLabel(): string {
  return internals()?.metadata.currentWindow.label ?? "main";
}

/** Whether the page runs inside the program (and not in a plain browser). */
export function hasNativeChannel(): boolean {
  return internals() !== undefined;
}

/**
 * Sends one command; resolves with its JSON answer or rejects with the
 * failure sentence as a plain string.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = internals();
  if (!channel) return Promise.reject("The command channel is not available");
  return channel.invoke(command, args) as Promise<T>;
}

/**
 * Sends a command whose bytes travel as a request body to the page's own
 * scheme instead of base64 text in the channel (src/shell/body_command.h):
 * the native side puts them in the command's "data" argument and admits and
 * runs the command as it would from invoke(). Only commands that take bytes
 * are accepted there. Rejects, as invoke() does, with the failure sentence
 * as a plain string.
 */
export async function invokeWithBody(command: string, args: Record<string, unknown>, bytes: Uint8Array): Promise<void> {
  if (!internals()) throw "The command channel is not available";
  let response: Response;
  try {
    response = await fetch("/.command-body", {
      method: "POST",
      headers: {
        "X-Morvane-Command": command,
        "X-Morvane-Args": encodeURIComponent(JSON.stringify(args)),
        "X-Morvane-Length": String(bytes.byteLength),
      },
      body: bytes as Uint8Array<ArrayBuffer>,
      cache: "no-store",
    });
  } catch (error) {
    throw errorText(error);
  }
  if (!response.ok) throw (await response.text().catch(() => "")) || `Command ${command} failed (${response.status})`;
}

/** Registers for a named event; resolves with the function that ends it. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const channel = internals();
  if (!channel) return Promise.resolve(() => {});
  const id = channel.listen(event, handler as EventHandler<unknown>);
  return Promise.resolve(() => channel.unlisten(event, id));
}

/** Failure sentences arrive as strings; anything else is made into one. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof (error as { message?: unknown }).message === "string") return (error as Error).message;
  return String(error);
}
