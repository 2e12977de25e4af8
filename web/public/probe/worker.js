// Loaded by the end-to-end tests to prove the page scheme serves module
// workers and WebAssembly with types the engine accepts.
self.onmessage = async () => {
  try {
    const { instance } = await WebAssembly.instantiateStreaming(fetch("/probe/empty.wasm"));
    self.postMessage({ ok: true, exports: Object.keys(instance.exports).length });
  } catch (e) {
    self.postMessage({ ok: false, error: String(e) });
  }
};
