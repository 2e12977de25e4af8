// The window the page runs in. A page acts on its own window only; which
// actions it may take is decided by the window's grants.
import { currentWindowLabel, invoke, listen, type UnlistenFn } from "./index";

export const DRAG_DROP_EVENT = "vessa://drag-drop";
/** Sent to a window whose page intercepts its close requests (src/shell/app.h). */
export const CLOSE_REQUESTED_EVENT = "vessa://close-requested";

/** A close request the page's handler may cancel, unless the shell says it may not. */
export interface CloseRequest {
  /** False when the window goes whatever the page does (its owner is gone). */
  readonly preventable: boolean;
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface DragDropPayload {
  /** Native paths; already readable through the file-system service. */
  paths: string[];
  /** Physical pixels inside the window. */
  position: { x: number; y: number };
}

export interface CurrentWindow {
  label: string;
  title(): Promise<string>;
  setTitle(title: string): Promise<void>;
  /** A close request, which the window's close handling may prevent. */
  close(): Promise<void>;
  destroy(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  center(): Promise<void>;
  setResizable(resizable: boolean): Promise<void>;
  /** Logical pixels. */
  setSize(width: number, height: number): Promise<void>;
  startDragging(): Promise<void>;
  /** Physical pixels. */
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  /** Files dropped on this window, with their native paths. */
  onDragDrop(handler: (payload: DragDropPayload) => void): Promise<UnlistenFn>;
  /**
   * While subscribed the window does not close by itself: after `handler`
   * settled it is destroyed unless the handler cancelled the request (and
   * the request was preventable). A failing handler keeps nothing open.
   */
  onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Promise<UnlistenFn>;
}

function closeRequest(preventable: boolean): CloseRequest {
  let prevented = false;
  return {
    preventable,
    preventDefault: () => {
      prevented = true;
    },
    isPreventDefault: () => prevented && preventable,
  };
}

async function interceptClose(handler: (request: CloseRequest) => void | Promise<void>): Promise<UnlistenFn> {
  // Listening first, so a request arriving while the shell is told is not lost.
  const stopListening = await listen<{ preventable?: unknown } | null>(CLOSE_REQUESTED_EVENT, async ({ payload }) => {
    const request = closeRequest(payload?.preventable !== false);
    try {
      await handler(request);
    } catch (error) {
      console.error("Close handler failed:", error);
    }
    if (!request.isPreventDefault()) await act("destroy").catch((error) => console.error("Could not close the window:", error));
  });
  let id: number;
  try {
    id = await invoke<number>("plugin:event|listen", { event: CLOSE_REQUESTED_EVENT });
  } catch (error) {
    stopListening();
    throw error;
  }
  return () => {
    stopListening();
    void invoke("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT, eventId: id }).catch(() => {});
  };
}

const act = (verb: string, args: Record<string, unknown> = {}) =>
  invoke(`plugin:window|${verb}`, args).then(() => undefined);

export function currentWindow(): CurrentWindow {
  return {
    label: currentWindowLabel(),
    title: () => invoke<string>("plugin:window|title"),
    setTitle: (title) => act("set_title", { value: title }),
    close: () => act("close"),
    destroy: () => act("destroy"),
    show: () => act("show"),
    hide: () => act("hide"),
    setFocus: () => act("set_focus"),
    center: () => act("center"),
    setResizable: (resizable) => act("set_resizable", { value: resizable }),
    setSize: (width, height) => act("set_size", { value: { width, height } }),
    startDragging: () => act("start_dragging"),
    innerSize: () => invoke<{ width: number; height: number }>("plugin:window|inner_size"),
    scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
    isVisible: () => invoke<boolean>("plugin:window|is_visible"),
    onDragDrop: (handler) => listen<DragDropPayload>(DRAG_DROP_EVENT, ({ payload }) => handler(payload)),
    onCloseRequested: interceptClose,
  };
}
