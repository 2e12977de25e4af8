// The owned temporary files behind the converter's results. A conversion's
// fresh outputs live in owned temporary files (or blob URLs); they are held
// here until nobody can Save them any more: at once when they were saved
// elsewhere, else when the results are replaced or cleared or the view goes.
// What the native side records per window catches what a closed or crashed
// page never released.
import { invoke } from "../bridge";
import type { ConversionOutput } from "../drivers/ffmpeg";

export interface ResultFileIo {
  /** Removes one owned temporary file; the native command refuses any other path. */
  remove(path: string): Promise<unknown>;
  revoke(url: string): void;
  warn(line: string): void;
}

const nativeIo = (warn: (line: string) => void): ResultFileIo => ({
  remove: (path) => invoke("remove_owned_temp_file", { filePath: path }),
  revoke: (url) => URL.revokeObjectURL(url),
  warn,
});

export class ResultFiles {
  private readonly paths = new Set<string>();
  private readonly urls = new Set<string>();
  private readonly io: ResultFileIo;

  constructor(io: ResultFileIo | ((line: string) => void)) {
    this.io = typeof io === "function" ? nativeIo(io) : io;
  }

  /** How many files and URLs are held. */
  get size(): number {
    return this.paths.size + this.urls.size;
  }

  /**
   * Holds the files of a conversion's outputs as the conversion answered them
   * (before any saving: then `tempFilePath` is the owned temporary file).
   * Answers what was held, for release() once those outputs are saved.
   */
  hold(outputs: readonly ConversionOutput[]): string[] {
    const held: string[] = [];
    for (const output of outputs) {
      if (output.tempFilePath) {
        this.paths.add(output.tempFilePath);
        held.push(output.tempFilePath);
      }
      if (output.url) {
        this.urls.add(output.url);
        held.push(output.url);
      }
    }
    return held;
  }

  /** Removes these held files and URLs now; others stay held, unknown ones are left alone. */
  async release(held: readonly string[]): Promise<void> {
    const paths = held.filter((p) => this.paths.delete(p));
    const urls = held.filter((u) => this.urls.delete(u));
    await this.drop(paths, urls);
  }

  /** Removes everything held: the results were replaced or cleared, or the view goes. */
  async releaseAll(): Promise<void> {
    const paths = [...this.paths];
    const urls = [...this.urls];
    this.paths.clear();
    this.urls.clear();
    await this.drop(paths, urls);
  }

  private async drop(paths: string[], urls: string[]): Promise<void> {
    for (const url of urls) this.io.revoke(url);
    await Promise.all(
      paths.map((path) =>
        Promise.resolve()
          .then(() => this.io.remove(path))
          .catch((error) => this.io.warn(`Warning: Could not remove the temporary result ${path}: ${error instanceof Error ? error.message : String(error)}`)),
      ),
    );
  }
}
