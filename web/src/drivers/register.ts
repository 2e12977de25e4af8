// The drivers the dispatcher hands steps to besides FFmpeg. Importing this
// module registers them; the converter windows import it once.
import { registerStepDriver } from "../converter/dispatcher";
import { email_local } from "../email/driver";
import { webArchive_local } from "../webArchive/convert";
import { libreoffice_local } from "./libreoffice";
import { magick_local } from "./magick";
import { pandoc_local } from "./pandoc";

export function registerLocalDrivers(): void {
  registerStepDriver("libreoffice", libreoffice_local);
  registerStepDriver("magick", magick_local);
  registerStepDriver("pandoc", pandoc_local);
  registerStepDriver("email", email_local);
  registerStepDriver("webArchive", webArchive_local);
}

registerLocalDrivers();
