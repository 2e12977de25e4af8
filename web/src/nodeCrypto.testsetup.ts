// The web engine always has Web Crypto; Node 18 keeps it off the global
// object (Node 19 put it there), so page tests under Debian's Node 18 get it here.
import { webcrypto } from "node:crypto";

if (!globalThis.crypto?.subtle) Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true });
