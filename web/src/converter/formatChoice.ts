// The main window's output format and the user's remembered pick, as one
// value that changes only in two steps: new files, and a pick. The default
// for new files is chosen in the same step that brings them, so no default
// can arrive after the user's own pick and replace it.
import { defaultOutputFormat, inputFormatsKey } from "../catalogue/ranking";
import { rankedOutputGroups } from "./outputFormats";

export interface FormatChoice {
  format: string; // "" while nothing is chosen
  remembered: { format: string; inputKey: string } | null; // the last pick and the inputs it was made for
}

export const NO_FORMAT_CHOICE: FormatChoice = { format: "", remembered: null };

/**
 * The choice for newly arrived input formats: the default among what they
 * can reach, which is the remembered pick when it was made for the same
 * input formats; a pick for other inputs is forgotten. Without inputs the
 * choice stays as it is.
 */
export function choiceForInputs(choice: FormatChoice, inputs: readonly string[]): FormatChoice {
  if (inputs.length === 0) return choice;
  const key = inputFormatsKey(inputs);
  const remembered = choice.remembered && choice.remembered.inputKey === key ? choice.remembered : null;
  const offered = rankedOutputGroups(inputs).flatMap((group) => group.options.map((option) => option.value));
  return { format: defaultOutputFormat(inputs, offered, remembered ?? undefined) ?? "", remembered };
}

/** The user's pick for these inputs: shown, used and remembered. */
export const pickedFormat = (format: string, inputs: readonly string[]): FormatChoice => ({ format, remembered: { format, inputKey: inputFormatsKey(inputs) } });
