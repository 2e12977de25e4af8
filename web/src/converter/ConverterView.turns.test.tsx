// What a run waits for around its tool: the reads of the save-location step
// go out with the tool check, the results show with the idle button once the
// session is finished, and removing a saved result's temporary copy holds
// nothing up. Real FFmpeg through the page's test channel.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { ConverterView } from "./ConverterView";
import { setHost } from "./host";
import { installTestChannel, nodeHost, type TestChannel } from "./nativeChannel.testkit";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
let channel: TestChannel;
let releases: (() => void)[] = [];
afterEach(async () => {
  releases.forEach((release) => release());
  releases = [];
  cleanup();
  try {
    await waitFor(() => expect(channel.liveChildren()).toBe(0));
  } finally {
    channel.remove();
  }
});

/** A gate a handler waits at until the test opens it (the test's end opens it too). */
function gate() {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  releases.push(open);
  return { opened, open };
}

/** The view with one WAV listed and MP3 chosen; answers what the shell services were asked. */
async function converterWith(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  channel = installTestChannel({ get_user_os: () => "linux_x86_64", tool_setup_required: () => false, installed_tools: () => ["ffmpeg"], ...handlers });
  const wav = join(channel.tempDir, "tone.wav");
  const saved = join(channel.tempDir, "tone.mp3");
  const base = nodeHost({ dialogs: [saved] });
  const asked = { settings: [] as string[], dialogs: 0 };
  setHost({
    ...base,
    setting: (key) => (asked.settings.push(key), base.setting(key)),
    saveFileDialog: (options) => (asked.dialogs++, base.saveFileDialog(options)),
  });
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", wav]);
  let delivered = false;
  channel.handlers.take_open_files = () => (delivered ? [] : ((delivered = true), [wav]));
  render(
    <LanguageProvider environment={environment}>
      <ConverterView />
    </LanguageProvider>,
  );
  await screen.findByText("tone.wav");
  fireEvent.click(screen.getByTestId("format"));
  fireEvent.click(screen.getByRole("option", { name: /^MP3/ }));
  return { asked, saved };
}

const called = (command: string) => channel.calls.filter((c) => c.command === command && !String(c.args.conversionId ?? "").startsWith("early-"));
const idle = () => screen.getByTestId("convert").textContent === "Convert";

describe("the turns around a run", () => {
  it("reads what the save location needs while the tools are checked, and opens its dialog only after the check", async () => {
    const check = gate();
    const { asked } = await converterWith({
      installed_tools: async () => {
        await check.opened;
        return ["ffmpeg"];
      },
    });
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(called("installed_tools")).toHaveLength(1));
    await waitFor(() => expect(asked.settings).toEqual(expect.arrayContaining(["auto_save_on_convert", "use_last_opened_location", "default_export_location"])));
    expect(asked.dialogs).toBe(0);
    expect(called("begin_conversion")).toHaveLength(0);
    check.open();
    await waitFor(() => expect(called("begin_conversion")).toHaveLength(1));
    expect(asked.dialogs).toBe(1);
    await waitFor(() => expect(idle()).toBe(true), { timeout: 20000 });
    expect(screen.getByTestId("result-list").textContent).toBe("tone.mp3");
  }, 30000);

  it("shows the results with the idle button, once the session is finished", async () => {
    const finish = gate();
    await converterWith();
    const finished = channel.handlers.finish_conversion!;
    channel.handlers.finish_conversion = async (args) => {
      if (!String(args.conversionId).startsWith("early-")) await finish.opened;
      return finished(args);
    };
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(called("finish_conversion")).toHaveLength(1), { timeout: 20000 });
    await act(async () => {});
    // Converted and saved, the session not yet finished: the view still converts.
    expect(screen.queryByTestId("results")).toBeNull();
    expect(idle()).toBe(false);
    await act(async () => finish.open());
    await waitFor(() => expect(idle()).toBe(true));
    expect(screen.getByTestId("result-list").textContent).toBe("tone.mp3");
    expect(screen.getByTestId("save").textContent).toBe("Saved");
  }, 30000);

  it("finishes the run while the saved result's temporary copy is still being removed, and the copy goes", async () => {
    const removal = gate();
    const { saved } = await converterWith();
    const remove = channel.handlers.remove_owned_temp_file!;
    channel.handlers.remove_owned_temp_file = async (args) => {
      await removal.opened;
      return remove(args);
    };
    fireEvent.click(screen.getByTestId("convert"));
    await waitFor(() => expect(called("remove_owned_temp_file")).toHaveLength(1), { timeout: 20000 });
    const copy = String(called("remove_owned_temp_file")[0]!.args.filePath);
    expect(copy).not.toBe(saved);
    await waitFor(() => expect(idle()).toBe(true));
    expect(called("finish_conversion")).toHaveLength(1);
    expect(screen.getByTestId("result-list").textContent).toBe("tone.mp3");
    expect(channel.liveTempFiles()).toEqual([copy]);
    removal.open();
    await waitFor(() => expect(channel.liveTempFiles()).toEqual([]));
    expect(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", saved], { encoding: "utf8" }).trim()).toBe("mp3");
  }, 30000);
});
