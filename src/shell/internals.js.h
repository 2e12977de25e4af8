// The script injected at document start into every page's top frame. It is
// the page's only door to the core: invoke() sends one command and settles
// with its answer, listen() registers for events the core dispatches.
#pragma once

namespace shell {

inline constexpr const char* kInternalsScript = R"JS((() => {
  "use strict";
  const label = __MORVANE_LABEL__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.morvane : undefined;
  const listeners = new Map();
  let nextId = 1;

  const failureText = (e) =>
    typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e);

  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject("The command channel is not available");
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("The arguments could not be sent: " + failureText(e));
    }
    return channel.postMessage(message).then(
      (text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.bytes === undefined ? answer.value : bytesOf(answer.bytes);
        throw answer.error;
      },
      (e) => {
        throw failureText(e);
      },
    );
  }

  function listen(event, handler) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return id;
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error("Event handler failed:", event, e);
      }
    }
  }

  const internals = Object.freeze({
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      currentWebview: Object.freeze({ label, windowLabel: label }),
    }),
    invoke,
    listen,
    unlisten,
    dispatch,
  });
  Object.defineProperty(window, "__VESSA_INTERNALS__", {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace shell
