// The conversion engine every converting window uses: the step drivers
// besides FFmpeg and the PDF conversion worker. Each window that converts
// calls this itself when its interface loads, so no window converts only
// because some view happened to import a driver.
import { registerLocalDrivers } from "../drivers/register";
import { installConversionWorker } from "../pdf/conversionWorker";

let registered = false;

/** Registers the drivers and the conversion worker once per page; later calls do nothing. */
export function registerConversionEngine(): void {
  if (registered) return;
  registered = true;
  registerLocalDrivers();
  installConversionWorker();
}
