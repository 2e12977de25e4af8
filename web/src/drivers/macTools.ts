// The two drivers whose programs only another desktop system ships (its audio
// converter for SD2 and its icon tool for ICNS). This build runs on Linux, so
// both refuse at once, before any file is made; their pairs stay in the
// catalogue but are never offered here.
import type { StepDriver } from "../converter/dispatcher";

export const AFCONVERT_UNAVAILABLE = "afconvert is only available on macOS";
export const ICONUTIL_UNAVAILABLE = "ICNS conversion is only supported on macOS";

export const afconvert_local: StepDriver = async () => {
  throw new Error(AFCONVERT_UNAVAILABLE);
};

export const iconutil_local: StepDriver = async () => {
  throw new Error(ICONUTIL_UNAVAILABLE);
};
