// Every table's keys are exactly the interface texts the source translates,
// and every translation keeps its key's placeholders. A new interface text
// therefore has to be added to all nine tables. The settings' labels live in
// data tables rather than in t("…") calls, so they are gathered from what
// each conversion pair shows.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { config } from "../catalogue/formats";
import { CATEGORY_OPTIONS, SETTINGS_CATEGORIES, type OptionDefinition } from "../conversion/optionTables";
import { CONVERSION_SCENARIOS } from "../conversion/scenarios";
import { scenarioMessages, visibleOptions } from "../conversion/settings";
import { PLACEHOLDER, translationTables } from "./translate";

const SRC = join(__dirname, "..");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// t("…"), tr("…"), textKey("…") and translate(locale, "…") with a literal key.
const CALL = /\b(?:t|tr|textKey)\(\s*("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')|\btranslate(?:Text)?\([^,()]+,\s*("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')/g;

function literal(text: string): string {
  return text.startsWith("'") ? JSON.parse(`"${text.slice(1, -1).replace(/"/g, '\\"')}"`) : JSON.parse(text);
}

function sourceTexts(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sourceFiles(SRC)) {
    for (const match of readFileSync(file, "utf8").matchAll(CALL)) {
      found.set(literal(match[1] ?? match[2]), relative(SRC, file));
    }
  }
  return found;
}

/** The words an option draws: its label, warning, "Auto" stand-in, choice names and slider regions. */
function optionTexts(option: OptionDefinition): string[] {
  return [option.description, option.warning, option.defaultLabel, ...(option.optionLabels ?? []), ...(option.regions ?? []).map((r) => r.label)].filter(
    (text): text is string => typeof text === "string" && text !== "",
  );
}

/** Every setting label and notice some conversion pair or settings category shows, with where it shows. */
function settingTexts(): Map<string, string> {
  const found = new Map<string, string>();
  const add = (where: string, texts: readonly string[]) => texts.forEach((text) => found.has(text) || found.set(text, where));
  for (const pairs of Object.values(config.fromToMappings)) {
    for (const { from, to } of pairs) {
      for (const option of visibleOptions(from, to)) add(`${from} → ${to}`, optionTexts(option));
      add(`${from} → ${to}`, scenarioMessages([from], to));
    }
  }
  // A scenario's own controls (the quick panel draws them even where the dialog shows the category's option of the same key).
  for (const scenario of CONVERSION_SCENARIOS) {
    const inline = scenario.messageElement === undefined ? [] : Array.isArray(scenario.messageElement) ? scenario.messageElement : [scenario.messageElement];
    const controls = [...scenario.uiElements, ...inline].filter((e): e is OptionDefinition => !!e && typeof e === "object" && typeof (e as OptionDefinition).key === "string");
    for (const option of controls) add(`the ${scenario.key} scenario`, optionTexts(option));
  }
  for (const category of SETTINGS_CATEGORIES) {
    for (const option of [...CATEGORY_OPTIONS[category], ...visibleOptions("", "", { fileType: category })]) add(category, optionTexts(option));
  }
  return found;
}

const placeholders = (text: string) => [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();

describe("translation tables", () => {
  const texts = new Map([...settingTexts(), ...sourceTexts()]);
  const keys = [...texts.keys()].sort();
  const tables = Object.entries(translationTables);

  it("has the nine languages other than English", () => {
    expect(tables.map(([code]) => code).sort()).toEqual(["de", "es", "fr", "it", "ja", "ko", "pt-BR", "zh-Hans", "zh-Hant"]);
    expect(keys).toContain("Close");
    // A label of the data tables, gathered through its conversion pair.
    expect(texts.get("Audio bitrate (kbps)")).toMatch(/→/);
  });

  it.each(tables)("%s lacks no text the pages show", (_code, table) => {
    const lacking = keys.filter((key) => !Object.prototype.hasOwnProperty.call(table, key)).map((key) => `${key}  (${texts.get(key)})`);
    expect(lacking).toEqual([]);
  });

  it.each(tables)("%s has exactly the texts the source translates", (_code, table) => {
    expect(Object.keys(table).sort()).toEqual(keys);
  });

  it.each(tables)("%s keeps each key's placeholders and leaves nothing empty", (_code, table) => {
    for (const [key, translation] of Object.entries(table)) {
      expect(translation.trim(), key).not.toBe("");
      expect(placeholders(translation), key).toEqual(placeholders(key));
    }
  });
});
