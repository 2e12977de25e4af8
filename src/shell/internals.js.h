// The two scripts injected at document start into every page's top frame,
// and nowhere else.
//
// The message handler lives in an isolated script world of its own
// (kChannelWorld): only script in that world sees
// window.webkit.messageHandlers.morvane, and the only script ever run in it
// is kChannelScript, in the top frame. No sub-frame, whatever its origin,
// has the handler on its own window object.
//
// kInternalsScript runs in the page's own world and gives it
// window.__VESSA_INTERNALS__ (invoke/listen/unlisten/dispatch/metadata).
// listen tells the shell of the log events the page listens to.
// The two worlds share the DOM, not JS objects, so they talk through
// CustomEvents on the top document whose details are strings (primitives
// cross worlds; objects would not): a frame that is not same-origin with the
// top page cannot reach that document, so it can neither send a command nor
// read an answer. Nothing listens to window "message" events.
#pragma once

namespace shell {

inline constexpr const char* kChannelWorld = "morvane-channel";

// Request detail: "<id>:<command JSON>". The channel cancels the event to say
// it took it, so a page whose channel is missing fails at once instead of
// waiting for ever. Reply detail: "<id>:1:<answer JSON>" when the native
// side answered, "<id>:0:<sentence>" when the message itself failed. The
// native side sends every answer as the reply's error text behind the marker
// "\u0001morvane-answer:" (src/shell/app.cpp, send_reply).
inline constexpr const char* kChannelScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.morvane : undefined;
  if (!channel) return;
  const doc = document;
  const Custom = CustomEvent;
  const post = channel.postMessage.bind(channel);
  const marker = "\u0001morvane-answer:";
  const failureText = (e) =>
    typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e);
  const reply = (id, ok, text) =>
    doc.dispatchEvent(new Custom("morvane-channel-reply", { detail: id + (ok ? ":1:" : ":0:") + text }));
  doc.addEventListener("morvane-channel-request", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    if (colon <= 0) return;
    event.preventDefault();
    const id = detail.slice(0, colon);
    let sent;
    try {
      sent = post(detail.slice(colon + 1));
    } catch (e) {
      reply(id, false, failureText(e));
      return;
    }
    // The core answers through the failure side with its marker in front
    // (see send_reply); anything else is a failure of the message itself.
    sent.then(
      (text) => reply(id, true, String(text)),
      (e) => {
        const text = failureText(e);
        if (text.startsWith(marker)) reply(id, true, text.slice(marker.length));
        else reply(id, false, text);
      },
    );
  });
})();
)JS";

inline constexpr const char* kInternalsScript = R"JS((() => {
  "use strict";
  const label = __MORVANE_LABEL__;
  const doc = document;
  const Custom = CustomEvent;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  let nextCall = 1;

  const failureText = (e) =>
    typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e);

  // The engine's own decoder where it has one: a byte loop costs seconds
  // on a large file.
  const ownDecoder = typeof Uint8Array.fromBase64 === "function" ? Uint8Array.fromBase64 : null;

  function bytesOf(base64) {
    if (ownDecoder) return ownDecoder(base64);
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  doc.addEventListener("morvane-channel-reply", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    const call = pending.get(detail.slice(0, colon));
    if (!call) return;
    pending.delete(detail.slice(0, colon));
    const text = detail.slice(colon + 3);
    if (detail[colon + 1] !== "1") {
      call.reject(text);
      return;
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      call.reject("Malformed answer: " + failureText(e));
      return;
    }
    if (answer.ok) call.resolve(answer.bytes === undefined ? answer.value : bytesOf(answer.bytes));
    else call.reject(answer.error);
  });

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("The arguments could not be sent: " + failureText(e));
    }
    return new Promise((resolve, reject) => {
      const id = String(nextCall++);
      pending.set(id, { resolve, reject });
      const request = new Custom("morvane-channel-request", { detail: id + ":" + message, cancelable: true });
      if (doc.dispatchEvent(request)) {
        pending.delete(id);
        reject("The command channel is not available");
      }
    });
  }

  // The shell sends log lines only to windows whose page listens to them
  // (the rule is app.cpp's for_listeners_only). It hears of such a name
  // before this returns, so a run started after listening cannot print a
  // line the handler then misses.
  const forListenersOnly = (event) => typeof event === "string" && (event.endsWith("-log") || event.startsWith("tool-log://"));
  function listen(event, handler) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) {
      listeners.set(event, (set = new Map()));
      if (forListenersOnly(event))
        invoke("plugin:event|subscribe", { event }).catch((e) => console.error("Could not listen to " + event + ":", e));
    }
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
