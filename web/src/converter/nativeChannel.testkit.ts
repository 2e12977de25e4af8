// A stand-in for the native side in page tests: the conversion commands are
// served in this process, and call_local_tool runs the real ffmpeg, soffice,
// ImageMagick or pandoc as a child in its own process group, killed on
// cancel like the native runner.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { constants as fsConstants, copyFileSync, existsSync, lstatSync, rmdirSync, mkdirSync, readdirSync, linkSync, mkdtempSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync, appendFileSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { setHost, type Host } from "./host";

type Handler = (args: Record<string, unknown>) => unknown;

// The real tools call_local_tool runs here, like the native runner on
// Debian 12: "magick", else ImageMagick 6's "convert".
let magickProgram: string | null = null;
const programFor = (tool: string): { program: string; lead: string[]; event: string } | null => {
  if (tool === "pandoc") return { program: "pandoc", lead: [], event: "ffmpeg-log" };
  if (tool === "libreoffice") return { program: "soffice", lead: [], event: "libreoffice-log" };
  if (tool === "magick") {
    magickProgram ??= spawnSync("magick", ["-version"]).status === 0 ? "magick" : "convert";
    return { program: magickProgram, lead: [], event: "magick-log" };
  }
  if (tool === "ffmpeg") return { program: "/usr/bin/ffmpeg", lead: ["-hide_banner"], event: "ffmpeg-log" };
  return null;
};

export interface TestChannel {
  calls: { command: string; args: Record<string, unknown> }[];
  /** Every temporary file the channel made that still exists. */
  liveTempFiles(): string[];
  /** Children still running. */
  liveChildren(): number;
  handlers: Record<string, Handler>;
  tempDir: string;
  remove(): void;
}

// Pandoc finds the TeX programs as the native runner lets it: TeX Live's
// folders before the inherited PATH.
const TEX_PATH = [
  ...Array.from({ length: 24 }, (_, i) => `/usr/local/texlive/${2023 - i}/bin/x86_64-linux`),
  "/usr/share/texlive/texmf-dist/web2c",
  "/usr/share/texmf/web2c",
].join(":");


/** `programs` replaces a tool's program (a missing one tests the start failure). */
/** FFmpeg's header text for one path, as the native header read gives it. */
const headersAlone = (path: unknown): Promise<string> =>
  new Promise((resolve) => {
    const child = spawn("/usr/bin/ffmpeg", ["-hide_banner", "-nostdin", "-i", String(path)], { stdio: ["ignore", "ignore", "pipe"] });
    let text = "";
    child.stderr!.on("data", (d) => (text += d));
    child.on("close", () => resolve(text));
  });

export function installTestChannel(overrides: Record<string, Handler> = {}, programs: Record<string, string> = {}): TestChannel {
  const tempDir = mkdtempSync(join(tmpdir(), "mrv-page-test-"));
  const listeners = new Map<string, Map<number, (e: { event: string; id: number; payload: unknown }) => void>>();
  const jobs = new Map<string, { cancelled: boolean; children: Set<ChildProcess> }>();
  const made = new Set<string>();
  let nextId = 1;
  const emit = (event: string, payload: unknown) =>
    listeners.get(event)?.forEach((h, id) => h({ event, id, payload }));
  const jobOf = (args: Record<string, unknown>) => {
    const id = args.conversionId;
    if (typeof id !== "string") return null;
    const job = jobs.get(id);
    if (!job || job.cancelled) throw "Conversion cancelled";
    return job;
  };
  const ownedTemp = (path: string) => dirname(path) === tempDir && basename(path).startsWith("vessa-temp-");

  const handlers: Record<string, Handler> = {
    begin_conversion: ({ conversionId }) => {
      jobs.set(String(conversionId), { cancelled: false, children: new Set() });
      return null;
    },
    cancel_conversion: ({ conversionId }) => {
      const job = jobs.get(String(conversionId));
      if (job) {
        job.cancelled = true;
        job.children.forEach((c) => c.pid && process.kill(-c.pid, "SIGKILL"));
      }
      return null;
    },
    finish_conversion: ({ conversionId }) => {
      const job = jobs.get(String(conversionId));
      if (job && job.children.size > 0) throw "Conversion processes are still stopping";
      jobs.delete(String(conversionId));
      return null;
    },
    write_temp_file: ({ fileBytes, extension }) => {
      const path = join(tempDir, `vessa-temp-${randomUUID()}.${extension ?? "tmp"}`);
      writeFileSync(path, Buffer.from(fileBytes as number[]));
      made.add(path);
      return path;
    },
    remove_owned_temp_file: ({ filePath }) => {
      const path = String(filePath);
      if (!ownedTemp(path)) throw `Refusing to remove a file not owned by the converter: ${path}`;
      if (!existsSync(path)) return false;
      unlinkSync(path);
      return true;
    },
    copy_file_preserving_resources: (args) => {
      jobOf(args);
      copyFileSync(String(args.source), String(args.destination));
      return null;
    },
    commit_conversion_output: (args) => {
      jobOf(args);
      const destination = String(args.destination);
      const staged = join(dirname(destination), `.morvane-${randomUUID().slice(0, 6)}`);
      copyFileSync(String(args.source), staged);
      renameSync(staged, destination);
      return null;
    },
    // Like the native command: link() refuses a taken name, so nothing is replaced.
    commit_conversion_output_to_free_name: (args) => {
      jobOf(args);
      const folder = typeof args.besideSource === "string" ? dirname(args.besideSource) : String(args.folder);
      const name = String(args.fileName);
      const dot = name.lastIndexOf(".");
      const staged = join(folder, `.morvane-${randomUUID().slice(0, 6)}`);
      copyFileSync(String(args.source), staged);
      try {
        for (let n = 0; ; n++) {
          const candidate = join(folder, n === 0 ? name : dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`);
          try {
            linkSync(staged, candidate);
            return { path: candidate };
          } catch (error) {
            if ((error as NodeJS.ErrnoException).code !== "EEXIST") throw error;
          }
        }
      } finally {
        unlinkSync(staged);
      }
    },
    // Like the native command: every file new (a taken name is never written
    // over), all into "<name>-files" (" (2)"…) when any name is taken, what
    // was placed removed on failure, one retry when a clash came meanwhile.
    commit_conversion_bundle: (args) => {
      jobOf(args);
      const folder = typeof args.besideSource === "string" ? dirname(args.besideSource) : String(args.folder);
      const [sources, names] = [args.sources as string[], args.fileNames as string[]];
      const taken = (path: string) => {
        try {
          return !!lstatSync(path);
        } catch {
          return false;
        }
      };
      const collisionFolder = () => {
        for (let n = 1; n <= 9999; n++) {
          const dir = join(folder, `${args.folderName || "converted"}-files${n === 1 ? "" : ` (${n})`}`);
          if (taken(dir)) continue;
          mkdirSync(dir);
          return dir;
        }
        throw `Could not allocate a destination folder for ${names[0]}`;
      };
      let clash = names.some((name) => taken(join(folder, name)));
      for (let attempt = 0; ; attempt++) {
        const dir = clash ? collisionFolder() : folder;
        const placed: string[] = [];
        try {
          names.forEach((name, i) => {
            copyFileSync(sources[i]!, join(dir, name), fsConstants.COPYFILE_EXCL);
            placed.push(join(dir, name));
          });
          return { destinationDirectory: dir, savedPaths: placed, usedCollisionDirectory: clash };
        } catch (error) {
          placed.forEach((path) => unlinkSync(path));
          if (clash) rmdirSync(dir);
          if (clash || (error as NodeJS.ErrnoException).code !== "EEXIST" || attempt > 0) throw error;
          clash = true;
        }
      }
    },
    // Like the native runner: every line goes out as "ffmpeg-log" (ImageMagick's
    // as "magick-log") to every listener, and with a logId also as one
    // "tool-log://lines" event for its run with the lines of each read, joined by "\n".
    call_local_tool: (args) =>
      new Promise((resolve, reject) => {
        const logId = args.logId;
        if (logId !== undefined && logId !== null && (typeof logId !== "string" || !/^[A-Za-z0-9_-]{1,64}$/.test(logId))) {
          throw `invalid args \`logId\` for command \`call_local_tool\`: expected 1 to 64 of A-Z, a-z, 0-9, "_" and "-"`;
        }
        const job = jobOf(args);
        const tool = String(args.tool ?? "ffmpeg");
        const known = programFor(tool);
        if (!known) throw `Unknown tool: ${tool}`;
        const { lead, event } = known;
        const program = programs[tool] ?? known.program;
        const workingDir = typeof args.workingDir === "string" ? args.workingDir : undefined;
        const child = spawn(program, [...lead, ...(args.args as string[])], {
          detached: true,
          stdio: ["ignore", "pipe", "pipe"],
          cwd: workingDir,
          env: tool === "pandoc" ? { ...process.env, PATH: `${TEX_PATH}:${process.env.PATH ?? ""}` } : process.env,
        });
        let stderr = "";
        job?.children.add(child);
        let stdout = "";
        let lines: string[] = [];
        let pending = "";
        child.stdout!.on("data", (d) => (stdout += d));
        child.stderr!.on("data", (d) => {
          stderr += d;
          pending += d;
          const parts = pending.split(/\r?\n/);
          pending = parts.pop() ?? "";
          for (const line of parts) {
            lines.push(line);
            emit(event, line);
          }
          if (typeof logId === "string" && parts.length > 0) emit("tool-log://lines", { logId, text: parts.join("\n") });
        });
        child.on("error", (e) => reject(`Error calling ${tool}: Could not start ${program}: ${e.message}`));
        child.on("close", (code) => {
          job?.children.delete(child);
          // The runner's line splitter hands on a last line without a newline too.
          if (pending) {
            lines.push(pending);
            emit(event, pending);
            if (typeof logId === "string") emit("tool-log://lines", { logId, text: pending });
            pending = "";
          }
          if (job?.cancelled) return reject("Conversion cancelled");
          if (code === 0) resolve(stdout);
          // The runner's text carries the whole error output; the ffmpeg tests read its last line.
          else if (tool === "pandoc") reject(`pandoc exited with code ${code}: ${stderr}`);
          else reject(`${tool} exited with code ${code}: ${lines.filter(Boolean).slice(-1)[0] ?? ""}`);
          lines = [];
        });
      }),
    // The native check reads the PNG with libpng; FFmpeg's 8-bit RGBA decode gives the same answer here.
    png_has_transparency: ({ filePath }) =>
      new Promise((resolve, reject) => {
        const child = spawn("/usr/bin/ffmpeg", ["-v", "error", "-nostdin", "-i", String(filePath), "-f", "rawvideo", "-pix_fmt", "rgba", "-"], { stdio: ["ignore", "pipe", "ignore"] });
        const chunks: Buffer[] = [];
        child.stdout!.on("data", (d: Buffer) => chunks.push(d));
        child.on("close", (code) => {
          if (code !== 0) return reject(`Could not read the PNG: ffmpeg ended with ${code}`);
          const pixels = Buffer.concat(chunks);
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i]! < 255) return resolve(true);
          resolve(false);
        });
      }),
    compression_source_headers: ({ path }) => headersAlone(path),
    // Each path as its own read: the native side's one run answers the same texts.
    compression_sources_headers: ({ paths }) => Promise.all((paths as unknown[]).map(headersAlone)),
    ...overrides,
  };

  const calls: TestChannel["calls"] = [];
  (window as unknown as { __VESSA_INTERNALS__: unknown }).__VESSA_INTERNALS__ = {
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    listen: (event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) => {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten: (event: string, id: number) => listeners.get(event)?.delete(id),
    dispatch: emit,
  };
  setHost(nodeHost());
  return {
    calls,
    handlers,
    tempDir,
    liveTempFiles: () => [...made].filter((p) => existsSync(p)),
    liveChildren: () => [...jobs.values()].reduce((n, j) => n + j.children.size, 0),
    remove: () => {
      delete (window as unknown as { __VESSA_INTERNALS__?: unknown }).__VESSA_INTERNALS__;
      rmSync(tempDir, { recursive: true, force: true });
    },
  };
}

/** The shell services on this process's own file system; dialogs answer from a queue. */
export function nodeHost(answers: { dialogs?: (string | string[] | null)[]; settings?: Record<string, unknown>; documentDir?: string } = {}): Host & {
  dialogLog: { kind: string; options: unknown }[];
} {
  const dialogLog: { kind: string; options: unknown }[] = [];
  const next = (kind: string, options: unknown) => {
    dialogLog.push({ kind, options });
    return answers.dialogs?.length ? answers.dialogs.shift()! : null;
  };
  return {
    dialogLog,
    stat: async (path) => {
      const s = statSync(path);
      return { size: s.size, mtimeMs: s.mtimeMs, isDirectory: s.isDirectory() };
    },
    readFile: async (path) => new Uint8Array(readFileSync(path)),
    writeFile: async (path, bytes, options = {}) => (options.append ? appendFileSync(path, bytes) : writeFileSync(path, bytes)),
    remove: async (path, options = {}) => (options.recursive ? rmSync(path, { recursive: true }) : unlinkSync(path)),
    mkdir: async (path, options = {}) => void mkdirSync(path, { recursive: options.recursive ?? false, mode: options.mode ?? 0o755 }),
    readDir: async (path) =>
      readdirSync(path, { withFileTypes: true }).map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: e.isFile(), isSymlink: e.isSymbolicLink() })),
    copyFile: async (from, to) => copyFileSync(from, to),
    tempDir: async () => tmpdir(),
    openFilesDialog: async (options) => {
      const a = next("open", options);
      return a === null ? null : Array.isArray(a) ? a : [a];
    },
    saveFileDialog: async (options) => next("save", options) as string | null,
    folderDialog: async (options) => next("folder", options) as string | null,
    documentDir: async () => answers.documentDir ?? "",
    homeDir: async () => tmpdir(),
    revealItemInDir: async () => {},
    setting: async (key) => answers.settings?.[key],
  };
}
