// Installs the conversion worker for this window's conversions; the
// conversion engine (converter/engine.ts) calls it for every converting window.
import { setConversionWorkerFactory } from "../converter/session";

export function installConversionWorker(): void {
  setConversionWorkerFactory(() => new Worker(new URL("./conversion.worker.ts", import.meta.url), { type: "module" }));
}
