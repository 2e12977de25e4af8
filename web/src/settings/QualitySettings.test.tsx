import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { installFakeChannel, memoryStoreHandlers, type FakeChannel } from "../tools/channel.testkit";
import type { SettingsPayload } from "../settingsWindow/payload";
import { QualitySettings, type QualitySettingsProps } from "./QualitySettings";
import { defaultsKeyOf } from "./conversionSettings";

const languages = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: FakeChannel;
afterEach(() => {
  cleanup();
  channel?.remove();
});

function setup(settings: Record<string, unknown> = {}, handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const files = { "settings.json": settings };
  channel = installFakeChannel({ ...memoryStoreHandlers(files), "plugin:os|platform": () => "linux", ...handlers });
  return files["settings.json"];
}

const standalone = (props: Partial<QualitySettingsProps> = {}) => (
  <LanguageProvider environment={languages}>
    <QualitySettings
      standalone
      inputFormat="wav"
      inputFormats={["wav"]}
      outputFormat="mp3"
      fileType="audio"
      fileCount={1}
      remoteState={{ context: "ctx-1", settings: {}, argsString: "-b:a 128k" }}
      {...props}
    />
  </LanguageProvider>
);
const group = (name: string) => document.querySelector(`[data-settings-group="${name}"]`) as HTMLElement;
const ready = () => waitFor(() => expect(within(group("performance")).getByLabelText("Max parallel conversions")).toHaveProperty("disabled", false));

describe("settings dialog preferences", () => {
  it("the folder field and Browse follow 'Use last opened location' and keep their value", async () => {
    const stored = setup({ use_last_opened_location: { value: true }, default_export_location: { value: "/home/u/out" } });
    render(standalone());
    await ready();
    const saving = within(group("saving"));
    const folder = saving.getByLabelText("Default export location") as HTMLInputElement;
    expect([folder.disabled, folder.value]).toEqual([true, "/home/u/out"]);
    expect(saving.getByText("Browse")).toHaveProperty("disabled", true);
    fireEvent.click(saving.getByLabelText("Use last opened location"));
    await waitFor(() => expect(folder).toHaveProperty("disabled", false));
    expect(saving.getByText("Browse")).toHaveProperty("disabled", false);
    await waitFor(() => expect(stored.use_last_opened_location).toEqual({ value: false }));
  });

  it("Browse asks the native side, which records and stores the pick; a cancelled pick keeps the stored one", async () => {
    let answer: string | null = "/home/u/picked";
    // As the native command does: it writes the preference itself and answers the folder.
    const stored: Record<string, unknown> = setup({ use_last_opened_location: { value: false } }, {
      choose_export_folder: () => {
        if (answer) stored.default_export_location = { value: answer };
        return answer;
      },
    });
    render(standalone());
    await ready();
    fireEvent.click(within(group("saving")).getByText("Browse"));
    await waitFor(() => expect(within(group("saving")).getByLabelText("Default export location")).toHaveProperty("value", "/home/u/picked"));
    expect(stored.default_export_location).toEqual({ value: "/home/u/picked" });
    expect(channel.callsOf("choose_export_folder")[0]).toEqual({ title: "Select default export location" });
    expect(channel.callsOf("plugin:dialog|open")).toEqual([]);
    answer = null;
    fireEvent.click(within(group("saving")).getByText("Browse"));
    await waitFor(() => expect(channel.callsOf("choose_export_folder")).toHaveLength(2));
    expect(channel.callsOf("choose_export_folder")[1]).toEqual({ title: "Select default export location", defaultPath: "/home/u/picked" });
    expect(stored.default_export_location).toEqual({ value: "/home/u/picked" });
  });

  it("the sliders store whole numbers; Reset is off at the platform default and restores it", async () => {
    const stored = setup({ max_in_memory_file_size_mb: { value: 350 } });
    render(standalone());
    await ready();
    const performance = within(group("performance"));
    fireEvent.change(performance.getByLabelText("Max parallel conversions"), { target: { value: "5" } });
    await waitFor(() => expect(stored.max_concurrent_tasks).toEqual({ value: 5 }));
    const memory = performance.getByLabelText("Max in-memory file size") as HTMLInputElement;
    expect([memory.min, memory.max, memory.step]).toEqual(["50", "2000", "50"]);
    const reset = performance.getByText("Reset");
    expect(reset).toHaveProperty("disabled", false);
    fireEvent.click(reset);
    await waitFor(() => expect(stored.max_in_memory_file_size_mb).toEqual({ value: 100 }));
    expect(reset).toHaveProperty("disabled", true);
    expect(performance.getByText(/Default for your platform: 100 MB\./)).toBeTruthy();
  });

  it("a failed save shows the preferences line", async () => {
    setup({}, { "plugin:store|save": () => Promise.reject("disk full") });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(standalone());
    await ready();
    fireEvent.click(within(group("saving")).getByLabelText("Choose save location before conversion starts"));
    await screen.findByText("Couldn’t save preferences. Please try again.");
  });
});

describe("settings dialog actions", () => {
  it("a failed window button shows the setup line, which the next press clears before its own call", async () => {
    setup({}, { open_window_sizes: () => Promise.reject("no window"), open_shell_menu_repair: () => null });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(standalone());
    const application = within(group("application"));
    fireEvent.click(application.getByText("Window size"));
    await application.findByText("Couldn't open setup.");
    channel.hold.add("open_shell_menu_repair");
    fireEvent.click(application.getByText("Reconnect right-click menu"));
    expect(application.queryByText("Couldn't open setup.")).toBeNull();
    expect(channel.held.map((h) => h.command)).toEqual(["open_shell_menu_repair"]);
  });

  it("the Application group ends with the right-click menu, whose switches are saved and sent to the menus", async () => {
    const stored = setup({}, { installed_tools: () => ["ffmpeg"], get_user_os: () => "linux_x86_64", ensure_shell_menu: () => ({ platform: "linux", supported: true, enabled: true, reason: null }) });
    render(standalone());
    const menu = group("application").querySelector('[data-settings-group="right-click-menu"]') as HTMLElement;
    expect(within(menu).getByText("Right-click menu")).toBeTruthy();
    const compress = within(menu).getByLabelText("Compress") as HTMLInputElement;
    await waitFor(() => expect(within(menu).getByRole("group", { name: "Show in the menu" })).toHaveProperty("disabled", false));
    fireEvent.click(compress);
    await waitFor(() => expect(channel.callsOf("ensure_shell_menu")).toHaveLength(1));
    expect(stored.right_click_visibility).toMatchObject({ compress: false, convert: true });
  });

  it("Check for Updates asks for the update window by hand and is busy meanwhile", async () => {
    setup();
    channel.hold.add("open_update_window");
    render(standalone());
    const button = within(group("application")).getByText("Check for Updates").closest("button")!;
    fireEvent.click(button);
    expect(button).toHaveProperty("disabled", true);
    expect(channel.held[0]).toMatchObject({ command: "open_update_window", args: { manual: true } });
    await act(async () => channel.held[0]!.resolve(null));
    expect(button).toHaveProperty("disabled", false);
  });

  it("the notices are drawn only after About, from this build's own list", async () => {
    setup();
    render(standalone());
    expect(document.querySelector("[data-notice-dialog]")).toBeNull();
    fireEvent.click(within(group("application")).getByText("About"));
    const text = await waitFor(() => {
      const shown = document.querySelector("[data-notice-text]");
      expect(shown).toBeTruthy();
      return shown!.textContent!;
    });
    expect(text).toContain("react");
    expect(text).toContain("webkit2gtk-4.1");
    expect(text).toContain("libcurl");
  });

  it("the standalone instance sends every edit as an action of its context and closes after the install request", async () => {
    setup();
    const sent: unknown[] = [];
    const onClose = vi.fn();
    render(standalone({ onRemoteAction: (a) => sent.push(a), onClose }));
    fireEvent.change(screen.getByLabelText("Arguments string"), { target: { value: "-b:a 96k" } });
    fireEvent.click(screen.getByText("Clear All"));
    fireEvent.click(within(group("application")).getByText("Support more formats"));
    expect(sent).toEqual([
      { context: "ctx-1", kind: "arguments", value: "-b:a 96k" },
      { context: "ctx-1", kind: "clear" },
      { context: "ctx-1", kind: "install" },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
    // While the field has the focus it shows the typing; after, what the main window holds.
    const field = screen.getByLabelText("Arguments string") as HTMLTextAreaElement;
    expect(field.value).toBe("-b:a 96k");
    fireEvent.blur(field);
    expect(field.value).toBe("-b:a 128k");
    expect(screen.queryByTestId("settings-refused")).toBeNull();
  });

  it("says so when the main window refused an edit made for files or formats it no longer shows", () => {
    setup();
    render(standalone({ remoteState: { context: "ctx-2", refusedEdit: true, settings: {}, argsString: "-b:a 128k" } }));
    expect(screen.getByTestId("settings-refused").textContent).toMatch(/was not applied/);
    expect((screen.getByLabelText("Arguments string") as HTMLTextAreaElement).value).toBe("-b:a 128k");
  });

  it("the arguments field is read-only for several input formats, which share no options here", async () => {
    setup();
    render(standalone({ inputFormats: ["wav", "docx"], inputFormat: "wav", outputFormat: "pdf" }));
    expect(screen.getByText("Each file uses its own conversion defaults. There are no shared settings for this batch.")).toBeTruthy();
    expect(screen.getByLabelText("Arguments string")).toHaveProperty("readOnly", true);
  });
});

describe("main instance", () => {
  /** The main window's side of the relay: its publications, and actions sent as the settings window would. */
  function mainChannel(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const published: SettingsPayload[] = [];
    setup({}, {
      publish_settings_snapshot: ({ data }) => void published.push(data as SettingsPayload),
      open_settings_window: () => null,
      ...handlers,
    });
    const latest = () => published[published.length - 1]!;
    const act_ = (edit: Record<string, unknown>, context = latest().context) => act(() => channel.emit("settings://action", { context, ...edit }));
    return { published, latest, send: act_ };
  }
  const main = (props: Partial<QualitySettingsProps> = {}) => (
    <LanguageProvider environment={languages}>
      <QualitySettings inputFormat="mp4" inputFormats={["mp4"]} outputFormat="jpg" fileType="video" fileCount={1} sourcePaths={["/v/clip.mp4"]} {...props} />
    </LanguageProvider>
  );

  it("the gear publishes and opens the settings window; the window's edits of this context reach the converter", async () => {
    const { published, latest, send } = mainChannel();
    const onUpdate = vi.fn();
    const onSettingsChange = vi.fn();
    const onOpenToolSetup = vi.fn();
    const { rerender } = render(main({ onUpdate, onSettingsChange, onOpenToolSetup }));
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith(["-ss", "0", "-frames:v", "1"]));
    await waitFor(() => expect(latest()).toMatchObject({ argsString: "-ss 0 -frames:v 1", windowTitle: "Settings for MP4 to JPG" }));
    const beforeFacts = published[0]!.context;
    expect(latest().props).toMatchObject({ fileType: "video", inputFormat: "mp4", inputFormats: ["mp4"], outputFormat: "jpg", fileCount: 1 });
    expect(onSettingsChange).not.toHaveBeenCalled();
    // The probe of the source (which fails here) leaves one record of no facts.
    await waitFor(() => expect(latest().props.sourceMetadata).toHaveLength(1));
    // Facts about the same file keep the context: an edit made before they came still counts.
    expect(latest().context).toBe(beforeFacts);

    channel.calls.length = 0;
    fireEvent.click(screen.getByLabelText("Open conversion settings"));
    await waitFor(() => expect(channel.calls.map((c) => c.command).filter((c) => c.includes("settings"))).toEqual(["publish_settings_snapshot", "open_settings_window"]));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();

    send({ kind: "arguments", value: "-ss 2 -frames:v 1" });
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith(["-ss", "2", "-frames:v", "1"]));
    // The edit travels back to the settings window with the next publication.
    await waitFor(() => expect(latest().argsString).toBe("-ss 2 -frames:v 1"));
    expect(onSettingsChange).toHaveBeenCalledTimes(1);
    send({ kind: "setting", key: "ss", value: "3" });
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith(["-frames:v", "1", "-ss", "3"]));
    expect(latest().settings).toMatchObject({ ss: "3" });
    send({ kind: "install" });
    expect(onOpenToolSetup).toHaveBeenCalledTimes(1);
    send({ kind: "clear" });
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith([]));

    // Other files make a new context: an edit made for the old one is dropped.
    const old = latest().context;
    rerender(main({ onUpdate, onSettingsChange, onOpenToolSetup, inputFormat: "mov", inputFormats: ["mov"], sourcePaths: ["/v/a.mov", "/v/b.mov"], fileCount: 1 }));
    await waitFor(() => expect(latest().context).not.toBe(old));
    // The title counts the source paths.
    expect(latest().windowTitle).toBe("Settings for MOV files to JPG");
    const reports = onUpdate.mock.calls.length;
    send({ kind: "arguments", value: "-ss 9" }, old);
    // Not applied, and not silently: the next publication says it was refused.
    await waitFor(() => expect(latest().refusedEdit).toBe(true));
    expect(onUpdate.mock.calls.length).toBe(reports);
    expect(latest().argsString).not.toContain("-ss 9");
    send({ kind: "arguments", value: "-ss 4" });
    await waitFor(() => expect(latest().argsString).toBe("-ss 4"));
    expect(latest().refusedEdit).toBeUndefined();
  });

  it("a failed publication shows the open line and opens no window; the next press clears it", async () => {
    let refuse = true;
    mainChannel({ publish_settings_snapshot: () => (refuse ? Promise.reject("Only the converter can publish its settings") : null) });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(main());
    fireEvent.click(screen.getByLabelText("Open conversion settings"));
    await screen.findByText("Couldn’t open settings. Please try again.");
    expect(channel.callsOf("open_settings_window")).toHaveLength(0);
    refuse = false;
    fireEvent.click(screen.getByLabelText("Open conversion settings"));
    await waitFor(() => expect(channel.callsOf("open_settings_window")).toHaveLength(1));
    expect(screen.queryByText("Couldn’t open settings. Please try again.")).toBeNull();
  });

  it("a GIF output never reports -quality, also when the settings window sends it", async () => {
    const { latest, send } = mainChannel();
    const onUpdate = vi.fn();
    render(main({ inputFormat: "png", inputFormats: ["png"], outputFormat: "gif", fileType: "image", sourcePaths: [], onUpdate }));
    await waitFor(() => expect(latest()).toBeTruthy());
    send({ kind: "arguments", value: "-quality 80 -loop 0" });
    await waitFor(() => expect(latest().argsString).toBe("-loop 0"));
    expect(onUpdate.mock.calls.some(([args]) => args.includes("-quality"))).toBe(false);
    expect(onUpdate).toHaveBeenLastCalledWith(["-loop", "0"]);
  });

  it("settles each target after its defaults went out, also a target without defaults, so a run can wait for it", async () => {
    const seen: Array<[string, unknown]> = [];
    const onUpdate = (args: string[]) => void seen.push(["update", args]);
    const onSettled = (key: string) => void seen.push(["settled", key]);
    const picture = { inputFormat: "png", inputFormats: ["png"], fileType: "image", sourcePaths: [], onUpdate, onSettled };
    const keyOf = (outputFormat: string, fileType: string) => defaultsKeyOf({ inputFormat: "png", inputFormats: ["png"], outputFormat, fileType });
    const { rerender } = render(main({ ...picture, outputFormat: "bmp" }));
    await waitFor(() => expect(seen.some(([kind]) => kind === "settled")).toBe(true));
    expect(seen.filter(([kind]) => kind === "settled").map(([, key]) => key)).toEqual([keyOf("bmp", "image")]);
    seen.length = 0;
    rerender(main({ ...picture, outputFormat: "jpg", fileType: "image-magick" }));
    await waitFor(() => expect(seen.some(([kind]) => kind === "settled")).toBe(true));
    const settledAt = seen.findIndex(([kind]) => kind === "settled");
    expect(seen[settledAt]![1]).toBe(keyOf("jpg", "image-magick"));
    // The last arguments before it are the new target's defaults.
    expect(seen.slice(0, settledAt).filter(([kind]) => kind === "update").pop()).toEqual(["update", ["-background", "white", "-flatten"]]);
  });

  it("without the native channel the dialog opens over the converter, and its edits reach the converter", async () => {
    const onUpdate = vi.fn();
    render(main({ sourcePaths: [], onUpdate }));
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith(["-ss", "0", "-frames:v", "1"]));
    fireEvent.click(screen.getByLabelText("Open conversion settings"));
    const dialog = await screen.findByRole("dialog", { name: "Settings" });
    fireEvent.change(within(dialog).getByLabelText("Arguments string"), { target: { value: "-ss 2 -frames:v 1" } });
    await waitFor(() => expect(onUpdate).toHaveBeenLastCalledWith(["-ss", "2", "-frames:v", "1"]));
    fireEvent.click(within(dialog).getByText("Save"));
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
  });
});
