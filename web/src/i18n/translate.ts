// Interface texts are keyed by their English wording; the nine other
// languages look the English text up in their table. A missing entry shows
// the English text, and a placeholder without a value stays as written.
// Every table's keys equal the texts the source translates: see
// tables.test.ts, which each new interface text has to satisfy.

import type { LanguageCode } from "./languages";
import de from "./tables/de.json";
import es from "./tables/es.json";
import fr from "./tables/fr.json";
import it from "./tables/it.json";
import ja from "./tables/ja.json";
import ko from "./tables/ko.json";
import ptBR from "./tables/pt-BR.json";
import zhHans from "./tables/zh-Hans.json";
import zhHant from "./tables/zh-Hant.json";

export type TranslationTable = Readonly<Record<string, string>>;

/** English has no table: its texts are the keys. */
export const translationTables: Readonly<Partial<Record<LanguageCode, TranslationTable>>> = {
  de,
  es,
  "pt-BR": ptBR,
  fr,
  it,
  ja,
  ko,
  "zh-Hant": zhHant,
  "zh-Hans": zhHans,
};

export type TranslationValues = Readonly<Record<string, unknown>>;

/** A text together with its values, for code that passes both around. */
export interface TranslatableText {
  source: string;
  values?: TranslationValues;
}

export const PLACEHOLDER = /\{(\w+)\}/g;

const hasOwn = (values: TranslationValues | undefined, name: string): values is TranslationValues =>
  values !== undefined && values !== null && Object.prototype.hasOwnProperty.call(values, name);

/** Marks a text as an interface text where it is written down but translated later. */
export function textKey<T extends string>(text: T): T {
  return text;
}

/** The table entry, or the key itself when the language has none or it is empty. */
export function lookup(locale: string, key: string): string {
  const entry = translationTables[locale as LanguageCode]?.[key];
  return entry ? entry : key;
}

export function fillPlaceholders(text: string, values?: TranslationValues): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => (hasOwn(values, name) ? String(values[name]) : whole));
}

/**
 * The translated text with its placeholders filled. An object with a text
 * `source` is translated with its own values; any other non-text key comes
 * back unchanged.
 */
export function translate(locale: string, key: unknown, values?: TranslationValues): unknown {
  if (key && typeof key === "object" && typeof (key as TranslatableText).source === "string") {
    const text = key as TranslatableText;
    return translate(locale, text.source, text.values);
  }
  if (typeof key !== "string") return key;
  return fillPlaceholders(lookup(locale, key), values);
}

/** The same for callers that only ever pass text. */
export function translateText(locale: string, key: string, values?: TranslationValues): string {
  return fillPlaceholders(lookup(locale, key), values);
}

/**
 * The translated text cut at its placeholders; each placeholder with a
 * value becomes `withValue(value, name, index)`, the others stay text.
 */
export function translatePieces<P>(
  locale: string,
  key: string,
  values: TranslationValues | undefined,
  withValue: (value: unknown, name: string, index: number) => P,
): Array<string | P> {
  const text = lookup(locale, key);
  const pieces: Array<string | P> = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push(text.slice(last, at));
    const name = match[1];
    pieces.push(hasOwn(values, name) ? withValue(values[name], name, pieces.length) : match[0]);
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces;
}
