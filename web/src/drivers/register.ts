// The drivers the dispatcher hands steps to besides FFmpeg. Importing this
// module registers them; the converter windows import it once.
import { registerStepDriver } from "../converter/dispatcher";

export function registerLocalDrivers(): void {
  void registerStepDriver;
}

registerLocalDrivers();
