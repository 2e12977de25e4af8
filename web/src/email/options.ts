// The render options of the picture and PDF outputs, read from the
// converter's argument array, and the policy of every document that holds
// a message's HTML.

/** No script, no remote load, no navigation: only inlined pictures and inline style. */
export const EMAIL_RENDER_CSP = "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'";

export interface EmailRenderOptions {
  downloadImages: boolean;
  width: number; // CSS px, 400..1600
  scale: number; // canvas scale, 1..4
}

export const DEFAULT_EMAIL_OPTIONS: EmailRenderOptions = { downloadImages: false, width: 800, scale: 2 };

/**
 * The value of option `name` given as "-name value", "--name value" or
 * "-name=value" / "--name=value"; undefined when absent, null when present
 * without a value (the next item starts with "-" or there is none).
 */
export function optionValue(args: readonly string[], name: string): string | null | undefined {
  for (let i = 0; i < args.length; i++) {
    const item = String(args[i]);
    for (const prefix of ["--", "-"]) {
      const flag = prefix + name;
      if (item === flag) {
        const next = args[i + 1];
        return next !== undefined && !String(next).startsWith("-") ? String(next) : null;
      }
      if (item.startsWith(flag + "=")) return item.slice(flag.length + 1);
    }
  }
  return undefined;
}

function wholeNumberIn(text: string | null | undefined, min: number, max: number, fallback: number): number {
  const value = parseInt(text ?? "", 10);
  return Number.isFinite(value) && value >= min && value <= max ? value : fallback;
}

/** {downloadImages, width, scale} from the argument array; out-of-range numbers take their defaults. */
export function emailOptions(args: readonly string[]): EmailRenderOptions {
  const download = optionValue(args, "downloadImages");
  return {
    downloadImages: download !== undefined && (download === null || !["false", "0", "no", "off"].includes(download.toLowerCase())),
    width: wholeNumberIn(optionValue(args, "width"), 400, 1600, DEFAULT_EMAIL_OPTIONS.width),
    scale: wholeNumberIn(optionValue(args, "scale"), 1, 4, DEFAULT_EMAIL_OPTIONS.scale),
  };
}

export const emailOptionsFromArgs = emailOptions;
