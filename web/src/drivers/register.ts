// The drivers the dispatcher hands steps to besides FFmpeg. Windows register
// them through the conversion engine (converter/engine.ts).
import { registerStepDriver } from "../converter/dispatcher";
import { comic_local } from "../comics/convert";
import { email_local } from "../email/driver";
import { webArchive_local } from "../webArchive/convert";
import { libreoffice_local } from "./libreoffice";
import { afconvert_local, iconutil_local } from "./macTools";
import { magick_local } from "./magick";
import { pandoc_local } from "./pandoc";
import { pdf_local } from "./pdf";
import { vector_local } from "./vector";
import { subtitle_local } from "../subtitles/convert";

export function registerLocalDrivers(): void {
  registerStepDriver("libreoffice", libreoffice_local);
  registerStepDriver("magick", magick_local);
  registerStepDriver("pandoc", pandoc_local);
  registerStepDriver("pdf", pdf_local);
  registerStepDriver("vector", vector_local);
  registerStepDriver("subtitle", subtitle_local);
  registerStepDriver("email", email_local);
  registerStepDriver("webArchive", webArchive_local);
  registerStepDriver("comic", comic_local);
  registerStepDriver("afconvert", afconvert_local);
  registerStepDriver("iconutil", iconutil_local);
}
