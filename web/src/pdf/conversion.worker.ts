// The conversion worker: one operation per worker, then the page terminates it.
/// <reference lib="webworker" />
import { runConversionOperation } from "./conversionOperations";

const scope = self as unknown as DedicatedWorkerGlobalScope;
let taken = false;
scope.onmessage = (event: MessageEvent) => {
  if (taken) return;
  taken = true;
  void runConversionOperation(event.data, (message, transfer = []) => scope.postMessage(message, transfer));
};
scope.postMessage({ ready: true });
