// The outputs a preview shows: which artifact of a result is shown, turning a
// page result into an owned file, the GIF playback movie, and releasing all
// of it again.
import { invoke } from "../bridge";
import { memoryLimit, type ConversionOutput, type ConversionResult } from "../converter/dispatcher";
import { host } from "../converter/host";
import type { StageName } from "./stages";

export const NO_ENTRYPOINT = "The converted document has no preview entrypoint.";
export const PREVIEW_TOO_LARGE = "Preview exceeds the memory limit in Settings. The converted file can still be saved.";

export interface PreviewOutput extends ConversionOutput {
  stage?: StageName;
  previewPages?: number;
  draft?: boolean;
  generation?: number;
  start?: number;
  position?: number;
  previewDuration?: number;
  format?: string;
  timeline?: { start: number; end: number | null };
  estimatedBytes?: number | null;
  sourcePreview?: boolean;
  playbackPath?: string;
  previewResources?: PreviewOutput[];
  displayURL?: string;
  referencedBy?: string;
  displayFormat?: string;
}

/** The shown output of a conversion result and the outputs nobody shows. */
export function previewOutputOf(result: ConversionResult): { output: PreviewOutput; unused: PreviewOutput[] } {
  if (result.kind === "bundle") {
    const artifacts = result.output.artifacts as PreviewOutput[];
    const main = artifacts.find((a) => a.filename === result.output.filename);
    if (!main) throw new Error(NO_ENTRYPOINT);
    return { output: { ...main, previewResources: artifacts.filter((a) => a !== main) }, unused: [] };
  }
  if (result.kind === "multiple") {
    const outputs = result.output as PreviewOutput[];
    const primary = outputs.find((o) => o.bundleKind === "markdown-asset-bundle" && o.artifactRole === "primary");
    if (primary) {
      const resources = outputs.filter((o) => o !== primary && o.referencedBy === primary.filename);
      return { output: { ...primary, previewResources: resources }, unused: outputs.filter((o) => o !== primary && !resources.includes(o)) };
    }
    const [first, ...rest] = outputs;
    if (!first) throw new Error("This output cannot be previewed here.");
    return { output: first, unused: rest };
  }
  return { output: result.output, unused: [] };
}

/** Writes a page result into an owned temporary file with `extension`; file outputs pass unchanged. */
export async function previewFile(output: PreviewOutput, extension: string): Promise<PreviewOutput> {
  if (output.tempFilePath || !output.url) return output;
  const response = await fetch(output.url);
  const blob = await response.blob();
  if (blob.size > memoryLimit()) throw new Error(PREVIEW_TOO_LARGE);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const path = await invoke<string>("write_temp_file", { fileBytes: [], extension });
  try {
    await host().writeFile(path, bytes);
  } catch (error) {
    await invoke("remove_owned_temp_file", { filePath: path }).catch((e) => console.error(e));
    throw error;
  }
  return { ...output, tempFilePath: path };
}

/** Adds a playable movie to a GIF output; without one the GIF still shows. */
export async function prepareGifPlayback(output: PreviewOutput, format: string): Promise<PreviewOutput> {
  if (format.toLowerCase() !== "gif" || !output.tempFilePath || output.playbackPath || output.sourcePreview) return output;
  try {
    const path = await invoke<string>("gif_preview_movie", { path: output.tempFilePath });
    if (typeof path !== "string" || path === "") return output;
    return { ...output, playbackPath: path, previewResources: [...(output.previewResources ?? []), { filename: "", tempFilePath: path }] };
  } catch (error) {
    console.warn("GIF playback preview unavailable", error);
    return output;
  }
}

const revokeBlob = (address: string | undefined) => {
  if (address?.startsWith("blob:")) URL.revokeObjectURL(address);
};

/** Releases an output: its resources first, then its addresses and its owned temporary file. */
export async function disposePreviewOutput(output: PreviewOutput | null | undefined): Promise<void> {
  if (!output) return;
  for (const resource of output.previewResources ?? []) await disposePreviewOutput(resource);
  revokeBlob(output.url);
  revokeBlob(output.displayURL);
  if (output.tempFilePath) {
    await invoke("remove_owned_temp_file", { filePath: output.tempFilePath }).catch((error) => console.error(error));
  }
}
