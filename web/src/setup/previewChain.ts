// Window-size previews run one after another: a preview never starts before
// the previous one answered, one whose selection was replaced before its
// turn is skipped, and only the latest selection's answer counts.

export type PreviewOutcome = "shown" | "failed" | "superseded";

export const PREVIEW_PRESETS = ["small-square", "original", "square"] as const;
export type PreviewPreset = (typeof PREVIEW_PRESETS)[number];

export const isPreviewPreset = (value: unknown): value is PreviewPreset =>
  typeof value === "string" && (PREVIEW_PRESETS as readonly string[]).includes(value);

export function createPreviewChain(run: (preset: string) => Promise<unknown>) {
  let tail: Promise<unknown> = Promise.resolve();
  let latest = 0;
  /** Queues a preview; resolves with its outcome, "superseded" when a later request replaced it. */
  return function preview(preset: string): Promise<PreviewOutcome> {
    const ticket = ++latest;
    const turn = tail.then(async (): Promise<PreviewOutcome> => {
      if (ticket !== latest) return "superseded";
      try {
        await run(preset);
        return ticket === latest ? "shown" : "superseded";
      } catch {
        return ticket === latest ? "failed" : "superseded";
      }
    });
    tail = turn;
    return turn;
  };
}
