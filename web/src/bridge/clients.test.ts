// The bridge's service clients against the native side's own records: every
// command a client sends is granted to some window in config/permissions.json
// and named in the native service's source, and every argument key it sends
// is one that source reads. A misspelt command or key is refused natively
// ("not allowed" or a missing argument), which no page test would see.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ask, message, open, save } from "./dialog";
import { BODY_WRITE_BYTES, copyFile, exists, readDir, readFile, readTextFile, remove, stat, writeFile, writeTextFile } from "./fs";
import { openUrl, openWithShell, revealItemInDir } from "./opener";
import { arch, locale, platform } from "./os";
import { StoreClient } from "./store";
import { currentWindow } from "./window";

// The repository root, also from the copy a mutation run works in.
function repositoryRoot(): string {
  for (let dir = process.cwd(); dir !== dirname(dir); dir = dirname(dir))
    if (existsSync(join(dir, "config/permissions.json")) && existsSync(join(dir, "src/shell"))) return dir;
  throw new Error("no repository root above " + process.cwd());
}
const root = repositoryRoot();

const granted = new Set<string>(
  (JSON.parse(readFileSync(join(root, "config/permissions.json"), "utf8")).grants as { service: string; commands: string[] }[]).flatMap(
    (g) => g.commands.map((c) => `plugin:${g.service}|${c}`),
  ),
);

// Where each service's commands are registered and their arguments read.
const SOURCES: Record<string, string[]> = {
  dialog: ["src/shell/file_dialog.cpp"],
  fs: ["src/shell/fs.cpp"],
  http: ["src/shell/http.cpp"],
  opener: ["src/shell/opening.cpp"],
  shell: ["src/shell/opening.cpp"],
  os: ["src/shell/os.cpp"],
  store: ["src/shell/store.cpp"],
  window: ["src/shell/window.cpp"],
};
const sourceOf = (service: string) => SOURCES[service]!.map((f) => readFileSync(join(root, f), "utf8")).join("\n");
// The "options" object itself is opened by the router for every command.
const router = readFileSync(join(root, "src/shell/router.cpp"), "utf8");

type Sent = { command: string; args: Record<string, unknown> };
let sent: Sent[];
let answer: unknown;
beforeEach(() => {
  sent = [];
  answer = null;
  window.__VESSA_INTERNALS__ = {
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main", windowLabel: "main" } },
    invoke: async (command: string, args?: unknown) => {
      sent.push({ command, args: (args ?? {}) as Record<string, unknown> });
      return answer;
    },
    listen: () => 1,
    unlisten: () => {},
    dispatch: () => {},
  };
});
afterEach(() => delete window.__VESSA_INTERNALS__);

// Keys of the argument object at any depth, as the native side reads them
// ("options" → {"append"} is read as option "append").
const keysOf = (value: unknown): string[] =>
  value && typeof value === "object" && !Array.isArray(value)
    ? Object.entries(value).flatMap(([k, v]) => [k, ...(k === "value" ? [] : keysOf(v))])
    : [];

const store = new StoreClient("settings.json");
const win = () => currentWindow();
const CALLS: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ["dialog open", () => open({ multiple: true, directory: false, filters: [] }), { options: { multiple: true, directory: false, filters: [] } }],
  ["dialog save", () => save({ defaultPath: "/a", filters: [] }), { options: { defaultPath: "/a", filters: [] } }],
  ["dialog message", () => message("Hi", { buttons: "OkCancel", kind: "info" }), { message: "Hi", buttons: "OkCancel", kind: "info" }],
  ["fs stat", () => stat("/a"), { path: "/a" }],
  ["fs exists", () => exists("/a"), { path: "/a" }],
  ["fs read_text_file", () => readTextFile("/a"), { path: "/a" }],
  ["fs read_dir", () => readDir("/a"), { path: "/a" }],
  ["fs write_file", () => writeFile("/a", new Uint8Array([104, 105]), { append: true }), { path: "/a", data: "aGk=", options: { append: true } }],
  ["fs write_text_file", () => writeTextFile("/a", "hi"), { path: "/a", data: "hi", options: { append: false } }],
  ["fs remove", () => remove("/a", { recursive: true }), { path: "/a", options: { recursive: true } }],
  ["fs copy_file", () => copyFile("/a", "/b"), { fromPath: "/a", toPath: "/b" }],
  ["opener open_url", () => openUrl("https://x.test/"), { url: "https://x.test/" }],
  ["opener reveal_item_in_dir", () => revealItemInDir("/a"), { path: "/a" }],
  ["shell open", () => openWithShell("/a", "gimp"), { path: "/a", with: "gimp" }],
  ["os platform", () => platform(), {}],
  ["os locale", () => locale(), {}],
  ["os arch", () => arch(), {}],
  ["store load", () => StoreClient.load("settings.json", { autoSave: true }), { path: "settings.json", options: { autoSave: true } }],
  ["store get", () => store.get("k"), { path: "settings.json", key: "k" }],
  ["store set", () => store.set("k", { value: 1 }), { path: "settings.json", key: "k", value: { value: 1 } }],
  ["store delete", () => store.delete("k"), { path: "settings.json", key: "k" }],
  ["store has", () => store.has("k"), { path: "settings.json", key: "k" }],
  ["store keys", () => store.keys(), { path: "settings.json" }],
  ["store entries", () => store.entries(), { path: "settings.json" }],
  ["store save", () => store.save(), { path: "settings.json" }],
  ["store reload", () => store.reload(), { path: "settings.json" }],
  ["window title", () => win().title(), {}],
  ["window set_title", () => win().setTitle("T"), { value: "T" }],
  ["window close", () => win().close(), {}],
  ["window destroy", () => win().destroy(), {}],
  ["window show", () => win().show(), {}],
  ["window hide", () => win().hide(), {}],
  ["window set_focus", () => win().setFocus(), {}],
  ["window center", () => win().center(), {}],
  ["window set_resizable", () => win().setResizable(false), { value: false }],
  ["window set_size", () => win().setSize(640, 480), { value: { width: 640, height: 480 } }],
  ["window start_dragging", () => win().startDragging(), {}],
  ["window inner_size", () => win().innerSize(), {}],
  ["window scale_factor", () => win().scaleFactor(), {}],
  ["window is_visible", () => win().isVisible(), {}],
];

describe("bridge clients and the native side agree", () => {
  it.each(CALLS)("%s", async (name, call, args) => {
    const [service, verb] = name.split(" ") as [string, string];
    await call();
    expect(sent).toEqual([{ command: `plugin:${service}|${verb}`, args }]);
    expect(granted.has(sent[0]!.command), `${sent[0]!.command} is granted to no window`).toBe(true);
    const source = sourceOf(service);
    const named = source.includes(`"plugin:${service}|${verb}"`) || source.includes(`"${verb}"`);
    expect(named, `the native ${service} service names ${verb}`).toBe(true);
    for (const key of keysOf(args))
      expect((key === "options" ? router : source).includes(`"${key}"`), `the native ${service} service reads "${key}"`).toBe(true);
  });

  it("reads a file's bytes from each shape the channel gives them, and nothing else", async () => {
    for (const shape of [new Uint8Array([104, 105]), new Uint8Array([104, 105]).buffer, [104, 105]]) {
      answer = shape;
      expect([...(await readFile("/a"))]).toEqual([104, 105]);
    }
    answer = "aGk=";
    await expect(readFile("/a")).rejects.toThrow("The file-system service answered no bytes");
    expect(sent.map((s) => s.command)).toEqual(Array(4).fill("plugin:fs|read_file"));
    expect(sent.map((s) => s.args)).toEqual(Array(4).fill({ path: "/a" }));
  });

  it("sends a large write as a request body the native side reads: its address, headers and command", async () => {
    const native = readFileSync(join(root, "src/shell/body_command.h"), "utf8") + readFileSync(join(root, "src/shell/body_command.cpp"), "utf8");
    const posted: { url: string; init: RequestInit }[] = [];
    let reply = new Response("", { status: 200 });
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => (posted.push({ url, init }), reply));
    try {
      const bytes = new Uint8Array(BODY_WRITE_BYTES).fill(7);
      await writeFile("/a ü", bytes, { append: true });
      await writeFile("/small", bytes.subarray(1));
      expect(sent).toEqual([{ command: "plugin:fs|write_file", args: { path: "/small", data: expect.any(String), options: { append: false } } }]);
      expect(posted).toHaveLength(1);
      const [{ url, init }] = posted as [{ url: string; init: RequestInit }];
      expect(init.method).toBe("POST");
      expect(init.body).toBe(bytes);
      expect(native.includes(`"${url}"`), `the native side answers ${url}`).toBe(true);
      const headers = init.headers as Record<string, string>;
      for (const name of Object.keys(headers)) expect(native.includes(`"${name}"`), `the native side reads ${name}`).toBe(true);
      expect(Object.values(headers)).toEqual([
        "plugin:fs|write_file",
        encodeURIComponent(JSON.stringify({ path: "/a ü", options: { append: true } })),
        String(BODY_WRITE_BYTES),
      ]);
      expect(native.includes(`"plugin:fs|write_file"`), "the native side takes write_file's bytes as a body").toBe(true);
      // A refusal rejects with the native sentence as a plain string, as invoke() does.
      reply = new Response("forbidden path: /a", { status: 403 });
      await expect(writeFile("/a", bytes)).rejects.toBe("forbidden path: /a");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("asks with Yes and No and is true only for the confirming label", async () => {
    answer = "Yes";
    expect(await ask("Sure?")).toBe(true);
    answer = "No";
    expect(await ask("Sure?")).toBe(false);
    answer = "Keep";
    expect(await ask("Sure?", { okLabel: "Keep", cancelLabel: "Drop" })).toBe(true);
    answer = "Yes";
    expect(await ask("Sure?", { okLabel: "Keep", cancelLabel: "Drop" })).toBe(false);
    expect(sent.map((s) => s.args.buttons)).toEqual(["YesNo", "YesNo", "YesNo", "YesNo"]);
  });

  it("opens with the default program unless a program is named", async () => {
    await openWithShell("/a");
    expect(sent[0]!.args).toEqual({ path: "/a" });
  });
});
