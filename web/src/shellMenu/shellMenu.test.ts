import { describe, expect, it, vi } from "vitest";
import { buildShellMenu, type MenuLabels } from "./build";
import { applyMenuSwitch, applyMenuVisibility, type ShellMenuStatus } from "./menuVisibility";
import { createShellMenuNudge } from "./nudge";
import { isShellMenuShown, isShellMenuVisible, normalizeMenuVisibility, rightClickPreferenceValue } from "./preferences";

const labels: MenuLabels = {
  convertTo: "Convert to",
  compress: "Compress",
  crop: "Crop",
  trim: "Trim",
  open: "Open in Morvane…",
  balanced: "Balanced (recommended)",
  smallest: "Smallest file",
  adjust: "Adjust…",
  needs: "needs {tool}",
};

describe("buildShellMenu", () => {
  const none = buildShellMenu({ labels });
  const all = buildShellMenu({ labels, installedTools: ["ffmpeg", "magick", "pandoc", "libreoffice", "tex"], platform: "linux_x86_64" });
  const entry = (menu: typeof none, from: string, to: string) => menu.targets[from]?.find(([target]) => target === to);

  it("lists every installable route with the display names of what is not installed", () => {
    expect(entry(none, "wav", "mp3")).toEqual(["mp3", "FFmpeg"]);
    expect(entry(all, "wav", "mp3")).toEqual(["mp3", ""]);
    expect(entry(buildShellMenu({ labels, installedTools: ["pandoc"] }), "md", "pdf")).toEqual(["pdf", "TeX"]);
    expect(none.version).toBe(1);
    expect(none.labels).toBe(labels);
  });

  it("sorts each source's targets, never offers a file's own format, and ranks at most eight popular ones", () => {
    for (const [source, entries] of Object.entries(all.targets)) {
      const names = entries.map(([target]) => target);
      expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)));
      expect(names).not.toContain(source);
      expect(all.popular[source]!.length).toBeLessThanOrEqual(8);
      for (const target of all.popular[source]!) expect(names).toContain(target);
    }
    expect(all.popular.wav![0]).toBe("mp3");
    expect(buildShellMenu({ labels, favorites: ["flac"] }).popular.wav![0]).toBe("flac");
  });

  it("lists compressible, croppable and trimmable formats sorted, and keeps compressEnabled", () => {
    for (const list of [all.compress, all.crop, all.trim]) expect(list).toEqual([...list].sort());
    expect(all.compress).toEqual(expect.arrayContaining(["png", "mp4", "pdf"]));
    expect(all.crop).toContain("mp4");
    expect(all.trim).toEqual(expect.arrayContaining(["mp3", "mp4"]));
    expect(all.trim).not.toContain("png");
    expect(all.compressEnabled).toBe(true);
    expect(buildShellMenu({ labels, compressEnabled: false }).compressEnabled).toBe(false);
  });
});

describe("menu visibility", () => {
  it.each([
    ["nothing stored", undefined, true, true],
    ["all shown", { shown: true, convert: true }, true, true],
    ["hidden", { shown: false }, false, false],
    ["every action off", { convert: false, compress: false, trim: false, crop: false, shown: true }, true, false],
    // This platform's menus hold no crop or trim entries: they would be empty.
    ["only trim and crop", { convert: false, compress: false }, true, false],
    ["only compress", { convert: false, trim: false, crop: false }, true, true],
    ["anything but false counts as true", { shown: "no", convert: 0, compress: null }, true, true],
  ])("%s", (_name, stored, shown, visible) => {
    expect(isShellMenuShown(stored)).toBe(shown);
    expect(isShellMenuVisible(stored)).toBe(visible);
    const status: ShellMenuStatus = { platform: "linux", supported: true, enabled: true, reason: null };
    expect(applyMenuSwitch(status, stored)).toEqual(visible ? status : { ...status, switchedOff: true });
  });

  it("normalises to the four actions", () => {
    expect(normalizeMenuVisibility({ trim: false, shown: false, extra: 1 })).toEqual({ convert: true, compress: true, trim: false, crop: true });
  });

  it("empties what is hidden and keeps the source keys", () => {
    const menu = buildShellMenu({ labels });
    const hidden = applyMenuVisibility(menu, { shown: false });
    expect(Object.keys(hidden.targets)).toEqual(Object.keys(menu.targets));
    expect(Object.values(hidden.targets).every((list) => list.length === 0)).toBe(true);
    expect(hidden).toMatchObject({ popular: {}, compress: [], crop: [], trim: [], compressEnabled: false, labels, version: 1 });
    const noCompress = applyMenuVisibility(menu, { compress: false });
    expect(noCompress).toMatchObject({ compress: [], compressEnabled: false, targets: menu.targets, popular: menu.popular, trim: menu.trim });
    const noConvert = applyMenuVisibility(menu, { convert: false, crop: false });
    expect(noConvert).toMatchObject({ popular: {}, crop: [], compress: menu.compress, compressEnabled: true });
  });
});

describe("rightClickPreferenceValue", () => {
  it.each([
    ["right_click_notifications", true, true],
    ["right_click_notifications", { value: true }, true],
    ["right_click_notifications", { value: "yes" }, false],
    ["right_click_notifications", undefined, false],
    ["right_click_reveal", undefined, true],
    ["right_click_reveal", { value: false }, false],
    ["right_click_reveal", { value: "no" }, true],
  ])("%s stored as %j reads %s", (key, stored, value) => expect(rightClickPreferenceValue(key, stored)).toBe(value));
});

describe("createShellMenuNudge", () => {
  const status = (enabled: boolean, extra: Partial<ShellMenuStatus> = {}): ShellMenuStatus => ({ platform: "linux", supported: true, enabled, reason: null, ...extra });

  it("notifies once while disconnected, and again after a connection came and went", async () => {
    const answers = [status(false), status(false), status(false), status(false), status(true), status(false), status(false, { switchedOff: true }), status(false)];
    const notify = vi.fn();
    const changed = vi.fn();
    const nudge = createShellMenuNudge({ check: async () => answers.shift()!, notify, changed });
    for (let i = 0; i < 8; i++) await nudge.refresh();
    expect(notify).toHaveBeenCalledTimes(3);
    expect(changed).toHaveBeenCalledTimes(8);
  });

  it("notifies nothing for an unsupported platform, drops a refresh while one runs, and stops for good", async () => {
    const notify = vi.fn();
    let release: (s: ShellMenuStatus) => void = () => {};
    const check = vi.fn(() => new Promise<ShellMenuStatus>((r) => (release = r)));
    const nudge = createShellMenuNudge({ check, notify });
    const first = nudge.refresh();
    await nudge.refresh();
    expect(check).toHaveBeenCalledTimes(1);
    release(status(false, { supported: false }));
    await first;
    expect(notify).not.toHaveBeenCalled();
    nudge.stop();
    await nudge.refresh();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("tries again after a failing notify and hands the failure to the caller", async () => {
    const notify = vi.fn().mockRejectedValueOnce("no window").mockResolvedValue(undefined);
    const nudge = createShellMenuNudge({ check: async () => status(false), notify });
    await expect(nudge.refresh()).rejects.toBe("no window");
    await nudge.refresh();
    await nudge.refresh();
    expect(notify).toHaveBeenCalledTimes(2);
  });
});
