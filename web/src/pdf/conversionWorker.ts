// Installs the conversion worker for this window's conversions. The
// converter windows import this once at start-up.
import { setConversionWorkerFactory } from "../converter/session";

export function installConversionWorker(): void {
  setConversionWorkerFactory(() => new Worker(new URL("./conversion.worker.ts", import.meta.url), { type: "module" }));
}

installConversionWorker();
