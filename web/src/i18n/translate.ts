// Interface texts are keyed by their English wording; "{name}" placeholders
// are filled from values and left as they are when no value is given.

export type TranslationValues = Record<string, string | number>;

export function fillPlaceholders(text: string, values?: TranslationValues): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The English text with its placeholders filled. */
export function translate(text: string, values?: TranslationValues): string {
  return fillPlaceholders(text, values);
}
