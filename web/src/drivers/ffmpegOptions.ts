// How the FFmpeg driver finds an option in an argument array: "-X", "--X",
// "-X=value" or "-X:stream", the last occurrence winning.

/** Whether `arg` names option `name`. */
export function namesOption(arg: string, name: string): boolean {
  const bare = /^--?(.*)$/.exec(arg)?.[1];
  if (bare === undefined) return false;
  const key = bare.split("=")[0]!;
  return key === name || key.startsWith(`${name}:`);
}

export const hasOption = (args: readonly string[], name: string): boolean => args.some((a) => namesOption(a, name));

/** The value of the last occurrence of the option (inline, else the next argument, else ""), or undefined. */
export function optionValue(args: readonly string[], name: string): string | undefined {
  let value: string | undefined;
  args.forEach((arg, i) => {
    if (!namesOption(arg, name)) return;
    const eq = arg.indexOf("=");
    value = eq >= 0 ? arg.slice(eq + 1) : args[i + 1] ?? "";
  });
  return value;
}

/** The value after the first exact `flag`, or undefined. */
export function valueAfter(args: readonly string[], flag: string): string | undefined {
  const at = args.indexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
}

/** Removes every exact `flag` with the value after it. */
export function withoutPairs(args: readonly string[], flags: ReadonlySet<string>): string[] {
  const result: string[] = [];
  for (let i = 0; i < args.length; i++) {
    if (flags.has(args[i]!)) {
      i++;
      continue;
    }
    result.push(args[i]!);
  }
  return result;
}
