// The drivers the dispatcher hands steps to besides FFmpeg. Importing this
// module registers them; the converter windows import it once.
import { registerStepDriver } from "../converter/dispatcher";
import { pandoc_local } from "./pandoc";

export function registerLocalDrivers(): void {
  registerStepDriver("pandoc", pandoc_local);
}

registerLocalDrivers();
