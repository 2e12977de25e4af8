// One lane of the image codecs (codecLanes.ts), started by the conversion worker.
/// <reference lib="webworker" />
import { serveLane } from "./codecLanes";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const serve = serveLane((message, transfer) => scope.postMessage(message, transfer));
scope.onmessage = (event: MessageEvent) => serve(event.data);
