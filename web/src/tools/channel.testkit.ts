// A stand-in native channel for page tests of the tool manager's pages:
// commands answered by the test's handlers (or held until the test settles
// them), and events the test sends as the native core would.

type Handler = (args: Record<string, unknown>) => unknown;

export interface HeldCall {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export interface FakeChannel {
  calls: { command: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  /** Commands named here wait for the test instead of answering. */
  hold: Set<string>;
  held: HeldCall[];
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  callsOf(command: string): Record<string, unknown>[];
  remove(): void;
}

export function installFakeChannel(handlers: Record<string, Handler> = {}): FakeChannel {
  const listeners = new Map<string, Map<number, (e: { event: string; id: number; payload: unknown }) => void>>();
  let nextId = 1;
  const channel: FakeChannel = {
    calls: [],
    handlers: { ...handlers },
    hold: new Set(),
    held: [],
    emit(event, payload = null) {
      [...(listeners.get(event)?.entries() ?? [])].forEach(([id, h]) => h({ event, id, payload }));
    },
    listeners: (event) => listeners.get(event)?.size ?? 0,
    callsOf: (command) => channel.calls.filter((c) => c.command === command).map((c) => c.args),
    remove() {
      delete window.__VESSA_INTERNALS__;
    },
  };
  window.__VESSA_INTERNALS__ = {
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
    invoke(command, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      channel.calls.push({ command, args: a });
      if (channel.hold.has(command)) {
        return new Promise((resolve, reject) => channel.held.push({ command, args: a, resolve, reject }));
      }
      const handler = channel.handlers[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(a));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    dispatch(event, payload) {
      channel.emit(event, payload);
    },
  };
  return channel;
}

/** A store service kept in memory, per file, as the shell's store commands answer. */
export function memoryStoreHandlers(files: Record<string, Record<string, unknown>> = {}): Record<string, Handler> {
  const file = (path: unknown) => (files[String(path)] ??= {});
  return {
    "plugin:store|load": () => null,
    "plugin:store|get": ({ path, key }) => file(path)[String(key)] ?? null,
    "plugin:store|set": ({ path, key, value }) => {
      file(path)[String(key)] = value;
      return null;
    },
    "plugin:store|save": () => null,
  };
}
