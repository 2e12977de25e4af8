// Turns a right-click job into the files to convert, each with its target and
// arguments, and the files it cannot handle. Pure: reads the job and the
// format catalogue, calls nothing native.
import { config } from "../catalogue/formats";
import { findConversionPath, MAX_ROUTE_STEPS } from "../catalogue/routes";
import { canEditFormat, editArgs } from "../conversion/edits";
import { isCompressible, presetArgs } from "../conversion/presets";
import { gifEditArgs } from "../preview/gifEdit";
import { quickBaseName, type QuickItem, type QuickJob, type QuickJobPlan } from "./types";

/** The text after the last "." lower-cased; a name without a dot is taken whole. */
function fileExtension(name: string): string {
  const at = name.lastIndexOf(".");
  return (at >= 0 ? name.slice(at + 1) : name).toLowerCase();
}

export const canCompress = isCompressible;

/** The preset's arguments for compressing a format into itself; throws "Unknown compression preset". */
export function compressArgs(format: string, preset: string, strength?: number | null): string[] {
  return presetArgs(format, preset, strength) ?? [];
}

const own = <T>(map: Record<string, T> | undefined, key: string): T | undefined =>
  map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;

/** Throws what the argument helpers throw; the caller fails the job with it. */
export function planQuickJob(job: QuickJob): QuickJobPlan {
  const plan: QuickJobPlan = { items: [], skipped: [] };
  const action = job.action;
  for (const path of job.files) {
    const inputFormat = fileExtension(quickBaseName(path));
    switch (action.action) {
      case "compress": {
        if (!canCompress(inputFormat)) {
          plan.skipped.push({ path, reason: "not-compressible" });
          break;
        }
        const given = own(action.compressionArgs, path);
        const extraArgs = given !== undefined ? [...given] : compressArgs(inputFormat, action.preset, action.strength);
        plan.items.push({ path, inputFormat, target: inputFormat, compress: true, extraArgs });
        break;
      }
      case "crop":
      case "trim": {
        if (!canEditFormat(inputFormat, action.action)) {
          plan.skipped.push({ path, reason: "unsupported" });
          break;
        }
        const edit = own(action.edits, path) ?? action.edit;
        const part = edit ? (action.action === "crop" ? edit.crop : edit.trim) : undefined;
        const item: QuickItem = {
          path,
          inputFormat,
          target: inputFormat,
          compress: false,
          needsEdit: !part,
          extraArgs: part ? editArgs(action.action, part) : [],
        };
        plan.items.push(item);
        break;
      }
      case "convert": {
        const target = action.format;
        // The route finder answers catalogued identity pairs; converting a file into its own format is no conversion.
        const route = target === inputFormat ? null : findConversionPath(inputFormat, target, config.fromToMappings, MAX_ROUTE_STEPS);
        if (!route || route.length === 0) {
          plan.skipped.push({ path, reason: "unsupported" });
          break;
        }
        const edit = own(action.edits, path) ?? action.edit;
        const base = own(action.extraArgs, path) ?? [];
        const extraArgs = target === "gif" && edit?.gif && edit.trim ? gifEditArgs(base, { trim: edit.trim, gif: edit.gif }) : [...base];
        plan.items.push({ path, inputFormat, target, compress: false, extraArgs });
        break;
      }
      default:
        break;
    }
  }
  return plan;
}
