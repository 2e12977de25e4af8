// What the web engine always has and Node 18 keeps off the global object
// (Node 19 and 20 put them there), so page tests pass under Debian's Node 18.
import { File as NodeFile } from "node:buffer";
import { webcrypto } from "node:crypto";
import { configure } from "@testing-library/dom";

if (!globalThis.crypto?.subtle) Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true });
if (typeof globalThis.File === "undefined") Object.defineProperty(globalThis, "File", { value: NodeFile, configurable: true, writable: true });

// Waiting for a condition must not turn into a one-second race on a loaded
// machine: a lazy view or a real tool can take longer than that to answer.
configure({ asyncUtilTimeout: 15000 });
