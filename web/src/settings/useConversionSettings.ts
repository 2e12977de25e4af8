// The main window's conversion settings: the reducer of conversionSettings
// fed by the files, target, crop, trim and source facts, with its reports
// passed to the converter (`onUpdate`, `onSettingsChange`).

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { isAudioFormat, isVideoFormat } from "../catalogue/formats";
import { parseArgsString } from "../conversion/args";
import { getEncoderPixelFormats, probeSourceMedia, probeSourcesAhead, type ProbeDeps, type SourceProbe } from "../controls/sourceProbe";
import {
  activeScenarios,
  argumentsEdit,
  batchSignatureOf,
  categoryOf,
  clearAll,
  cropEdit,
  defaultsCheck,
  defaultsKeyOf,
  externalEdit,
  inheritedEdit,
  initialConversionSettings,
  optionSignature,
  reportFor,
  settingEdit,
  trimEdit,
  type ConversionSettingsState,
  type CropSettings,
  type SettingsContext,
  type TrimSettings,
} from "./conversionSettings";

type Action =
  | { type: "setting"; ctx: SettingsContext; key: string; value: unknown }
  | { type: "arguments"; text: string }
  | { type: "correct"; text: string }
  | { type: "clear" }
  | { type: "external"; edit: { id: string; args: readonly string[] } }
  | { type: "defaults"; ctx: SettingsContext }
  | { type: "crop"; ctx: SettingsContext; crop: CropSettings | null }
  | { type: "trim"; ctx: SettingsContext; trim: TrimSettings | null }
  | { type: "inherited"; ctx: SettingsContext };

export function conversionSettingsReducer(state: ConversionSettingsState, action: Action): ConversionSettingsState {
  switch (action.type) {
    case "setting":
      return settingEdit(state, action.ctx, action.key, action.value);
    case "arguments":
      return argumentsEdit(state, action.text);
    case "correct":
      return { ...state, argsString: action.text };
    case "clear":
      return clearAll(state);
    case "external":
      return externalEdit(state, action.edit);
    case "defaults":
      return defaultsCheck(state, action.ctx);
    case "crop":
      return cropEdit(state, action.ctx, action.crop);
    case "trim":
      return trimEdit(state, action.ctx, action.trim);
    case "inherited":
      return inheritedEdit(state, action.ctx);
  }
}

export interface ProbeEnvironment {
  stat: ProbeDeps["stat"];
  /** The stored FFmpeg location ("" when unset). */
  ffmpegLocation: () => Promise<string>;
}

const extension = (path: string) => (path.includes(".") ? path.slice(path.lastIndexOf(".") + 1).toLowerCase() : "");
// Header reads at once while the list is walked, after the first files.
const SOURCE_READS = 3;
const isMedia = (path: string) => isAudioFormat(extension(path)) || isVideoFormat(extension(path));

/**
 * Header reads at once: FFmpeg processes of about 0.1 s each, mostly start-up,
 * one per core and never fewer than a batch's three lanes, so the reads of a
 * batch's first files run side by side rather than in turns.
 */
export function headerReadsAtOnce(cores: number | undefined = globalThis.navigator?.hardwareConcurrency): number {
  return Math.min(16, Math.max(3, Math.floor(Number(cores) || 0)));
}

/**
 * Starts reading the headers of the first media files among `paths` the
 * moment they are handed over, before the window has loaded and listed
 * them: a Convert pressed right after finds them read or under way. The
 * reads land in the cache the settings and the batch read from; the rest of
 * the files are read by `gatherSourceFacts` and the batch as before.
 */
export function readSourceHeadersOnArrival(paths: readonly string[], env: ProbeEnvironment): void {
  const reads = headerReadsAtOnce();
  const deps = env.ffmpegLocation().then((customPath) => ({ stat: env.stat, customPath }));
  probeSourcesAhead(paths.map((path) => (isMedia(path) ? path : null)), deps, { parallel: reads, ahead: reads - 1 });
}

const noFacts = (encoderPixels: SourceProbe["encoderPixels"]): SourceProbe => ({ values: {}, audioPrecision: null, diagnostic: "", encoderPixels });

/** One fact record per path; a path that is not audio or video, or whose probe failed, gets none. */
export async function gatherSourceFacts(paths: readonly string[], env: ProbeEnvironment): Promise<SourceProbe[]> {
  const customPath = await env.ffmpegLocation();
  const deps = { stat: env.stat, customPath };
  // The headers are read a few at a time ahead of this walk, so a Convert
  // pressed while it runs finds most of them read; past the first files
  // (read as they arrived) no more at once, as a batch may be converting.
  const ahead = probeSourcesAhead(paths.map((path) => (isMedia(path) ? path : null)), deps, { parallel: SOURCE_READS, ahead: 2 * SOURCE_READS });
  try {
    const encoderPixels = await getEncoderPixelFormats(customPath);
    const facts: SourceProbe[] = [];
    for (const [index, path] of paths.entries()) {
      ahead.reached(index);
      if (!isMedia(path)) {
        facts.push(noFacts(encoderPixels));
        continue;
      }
      facts.push(await probeSourceMedia(path, deps).catch(() => noFacts(encoderPixels)));
    }
    return facts;
  } finally {
    ahead.stop();
  }
}

export interface ConversionSettingsInput {
  enabled: boolean; // the main instance; the standalone one only shows what it is sent
  inputFormat: string;
  inputFormats: readonly string[];
  outputFormat: string;
  fileType?: string | null;
  sourcePaths: readonly string[];
  cropSettings?: CropSettings | null;
  trimSettings?: TrimSettings | null;
  externalEdit?: { id: string; args: readonly string[] } | null;
  onUpdate?: (args: string[]) => void;
  onSettingsChange?: () => void;
  onSettled?: (defaultsKey: string) => void; // after onUpdate has the arguments for these files and target
  probe?: ProbeEnvironment | null; // none: sources are not probed
}

export function useConversionSettings(input: ConversionSettingsInput) {
  const [state, dispatch] = useReducer(conversionSettingsReducer, undefined, initialConversionSettings);
  const pathsKey = JSON.stringify(input.sourcePaths);
  const [facts, setFacts] = useState<{ key: string; facts: SourceProbe[] }>({ key: "[]", facts: [] });
  const media = useMemo(() => (facts.key === pathsKey ? facts.facts : []), [facts, pathsKey]);
  const inputFormatsKey = JSON.stringify(input.inputFormats);
  const ctx: SettingsContext = useMemo(
    () => ({
      inputFormat: input.inputFormat.toLowerCase(),
      inputFormats: JSON.parse(inputFormatsKey) as string[],
      outputFormat: input.outputFormat.toLowerCase(),
      fileType: input.fileType ?? null,
      media,
    }),
    [input.inputFormat, inputFormatsKey, input.outputFormat, input.fileType, media],
  );
  const latest = useRef(input);
  latest.current = input;
  const { enabled } = input;

  // Source probing, again whenever the list of paths changes.
  const probe = input.probe;
  useEffect(() => {
    if (!enabled || !probe || input.sourcePaths.length === 0) return;
    let live = true;
    const paths = JSON.parse(pathsKey) as string[];
    gatherSourceFacts(paths, probe).then(
      (found) => live && setFacts({ key: pathsKey, facts: found }),
      (error) => console.error("Could not read the sources' media facts:", error),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, pathsKey, probe]);

  const category = categoryOf(ctx);
  const signature = useMemo(() => optionSignature(ctx), [ctx]);
  const scenarioCount = useMemo(() => activeScenarios(ctx).length, [ctx]);
  const batch = batchSignatureOf(ctx);
  const defaultsKey = defaultsKeyOf(ctx);
  const [checkedFor, setCheckedFor] = useState<string | null>(null);
  useEffect(() => {
    if (!enabled) return;
    dispatch({ type: "defaults", ctx });
    setCheckedFor(defaultsKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, ctx.inputFormat, ctx.outputFormat, category, signature, ctx.fileType, scenarioCount, batch !== null, batch]);

  const cropKey = JSON.stringify(input.cropSettings ?? null);
  useEffect(() => {
    if (enabled) dispatch({ type: "crop", ctx, crop: JSON.parse(cropKey) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, cropKey, ctx.fileType, category]);

  // Without a trim before or now there is nothing to write: a start time
  // the defaults put in stays.
  const trimKey = JSON.stringify(input.trimSettings ?? null);
  const hadTrim = useRef(false);
  useEffect(() => {
    if (!enabled) return;
    const trim = JSON.parse(trimKey) as TrimSettings | null;
    if (!trim && !hadTrim.current) return;
    hadTrim.current = !!trim;
    dispatch({ type: "trim", ctx, trim });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, trimKey, ctx.fileType]);

  useEffect(() => {
    if (enabled && media.length) dispatch({ type: "inherited", ctx });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, state.argsString, media, ctx.inputFormat, ctx.outputFormat]);

  const externalId = input.externalEdit?.id;
  useEffect(() => {
    const edit = latest.current.externalEdit;
    if (enabled && edit) dispatch({ type: "external", edit });
  }, [enabled, externalId]);

  // Reporting: every change of the arguments reaches the converter.
  useEffect(() => {
    if (!enabled) return;
    const outcome = reportFor(ctx.outputFormat, state.argsString);
    if ("correct" in outcome) dispatch({ type: "correct", text: outcome.correct });
    else latest.current.onUpdate?.(outcome.report);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, state.argsString, state.reports]);

  // After the report above in the same pass, so the arguments are out first;
  // a correction is reported on the next pass, and settles then.
  useEffect(() => {
    if (!enabled || checkedFor === null || "correct" in reportFor(ctx.outputFormat, state.argsString)) return;
    latest.current.onSettled?.(checkedFor);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, checkedFor, state.argsString, state.reports]);

  useEffect(() => {
    if (enabled && state.edits > 0) latest.current.onSettingsChange?.();
  }, [enabled, state.edits]);

  const editSetting = useCallback((key: string, value: unknown) => dispatch({ type: "setting", ctx, key, value }), [ctx]);
  const editArguments = useCallback((text: string) => dispatch({ type: "arguments", text }), []);
  const clear = useCallback(() => dispatch({ type: "clear" }), []);
  return { state, ctx, media, editSetting, editArguments, clear, parsedArgs: parseArgsString(state.argsString) };
}
