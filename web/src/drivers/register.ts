// The drivers the dispatcher hands steps to besides FFmpeg. Importing this
// module registers them; the converter windows import it once.
import { registerStepDriver } from "../converter/dispatcher";
import { magick_local } from "./magick";

export function registerLocalDrivers(): void {
  registerStepDriver("magick", magick_local);
}

registerLocalDrivers();
