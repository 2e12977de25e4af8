// The settings window's title for the files and target of the main window.
import { config } from "../catalogue/formats";
import { textKey } from "../i18n/translate";
import type { TranslationValues } from "../i18n/translate";
import type { SettingsContextProps } from "./payload";

type Translate = (key: string, values?: TranslationValues) => string;

// Tried in this order; the first whose list holds every input names them.
const CATEGORIES: ReadonlyArray<readonly [readonly string[], string]> = [
  [config.imageFormats, textKey("images")],
  [config.videoFormats, textKey("videos")],
  [config.audioFormats, textKey("audio files")],
  [config.docFormats, textKey("documents")],
  [config.subtitleFormats, textKey("subtitles")],
  [config.emailFormats, textKey("emails")],
  [config.comicFormats, textKey("comics")],
];

export function settingsTitle(props: SettingsContextProps, t: Translate): string {
  const given = props.inputFormats && props.inputFormats.length > 0 ? props.inputFormats : [props.inputFormat];
  const formats = [...new Set(given.filter((f): f is string => typeof f === "string" && f !== "").map((f) => f.toLowerCase()))];
  if (formats.length === 0 || !props.outputFormat) return t("Settings");
  let source: string;
  if (formats.length === 1) {
    source = formats[0]!.toUpperCase();
    if ((props.fileCount ?? 0) > 1) source = t("{format} files", { format: source });
  } else {
    const category = CATEGORIES.find(([list]) => formats.every((f) => list.includes(f)));
    source = category ? t(category[1]) : t("mixed files");
  }
  return t("Settings for {source} to {target}", { source, target: props.outputFormat.toUpperCase() });
}
