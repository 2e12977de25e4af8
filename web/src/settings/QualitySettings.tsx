// The settings component. In the main window it owns the conversion
// settings (useConversionSettings), draws the settings button and the quick
// panel, and reports the argument list to the converter; with `standalone`
// it draws the whole dialog from a relayed payload and turns every edit into
// an action.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, hasNativeChannel, invoke } from "../bridge";
import { chooseExportFolder } from "../converter/host";
import { openWithShell } from "../bridge/opener";
import { parseArgsString } from "../conversion/args";
import { ConversionSettingControl } from "../controls/ConversionSettingControl";
import { InlineSettingNumber } from "../controls/InlineSettingNumber";
import type { ResizeSource } from "../controls/resizeState";
import { SettingDropdown } from "../controls/SettingDropdown";
import type { SourceProbe } from "../controls/sourceProbe";
import { commonOptions } from "../conversion/settings";
import type { OptionDefinition } from "../conversion/optionTables";
import { LanguageSelector } from "../i18n/LanguageSelector";
import { useLanguage } from "../i18n/LanguageProvider";
import { usePreferences, type PreferencesHook } from "../preferences/usePreferences";
import { RightClickMenuSettings } from "../shellMenu/RightClickMenuSettings";
import { ThemeChanger } from "../theme/ThemeChanger";
import {
  ADVANCED_KEYS,
  activeScenarios,
  compressionControlOf,
  conversionHeading,
  effectiveSettings,
  getSettingsToolLabel,
  optionList,
  type CropSettings,
  type SettingsContext,
  type SettingsObject,
  type TrimSettings,
} from "./conversionSettings";
import { ConversionFields } from "./ConversionFields";
import { NoticeDialogs, type NoticeDialogsProps } from "./Notices";
import { ISSUE_TRACKER_URL } from "./productLinks";
import { quickEntries, quickPanelShown, snapValue, type QuickEntry } from "./quickPanel";
import { desktopProbe } from "./desktopProbe";
import { useConversionSettings } from "./useConversionSettings";
import { nextContext, type ContextPair, type SettingsContextProps, type SettingsPayload } from "../settingsWindow/payload";
import { SettingsButton } from "../settingsWindow/SettingsButton";
import { settingsTitle } from "../settingsWindow/settingsTitle";
import { useSettingsPublisher } from "../settingsWindow/useSettingsPublisher";
import { openUpdateWindow } from "../updates/updates";
import "./settings.css";

/** What the standalone instance shows: the main instance's payload. */
export interface RemoteSettingsState {
  context: string;
  refusedEdit?: boolean;
  settings: SettingsObject;
  argsString: string;
}

export type RemoteEdit =
  | { kind: "setting"; key: string; value: unknown }
  | { kind: "arguments"; value: string }
  | { kind: "clear" }
  | { kind: "install" };

export type RemoteAction = { context: string } & RemoteEdit;

export interface QualitySettingsProps {
  fileType?: string | null;
  inputFormat?: string | null;
  inputFormats?: readonly string[];
  outputFormat?: string | null;
  fileCount?: number;
  sourcePaths?: readonly string[];
  sourceMetadata?: readonly SourceProbe[];
  sourceSize?: { width: number; height: number } | null;
  cropSettings?: CropSettings | null;
  trimSettings?: TrimSettings | null;
  externalEdit?: { id: string; args: readonly string[] } | null;
  visibleCompressionControl?: string | null;
  settingsButtonHost?: Element | null;
  isPortrait?: boolean;
  onUpdate?: (args: string[]) => void;
  onSettingsChange?: () => void;
  onSettled?: (defaultsKey: string) => void;
  onOpenToolSetup?: () => void;
  standalone?: boolean;
  remoteState?: RemoteSettingsState | null;
  onRemoteAction?: (action: RemoteAction) => void;
  onClose?: () => void;
  disabled?: boolean; // a conversion is running
}

/** The one edit surface both instances draw from. */
interface SettingsSource {
  ctx: SettingsContext;
  effective: Record<string, unknown>;
  argsString: string;
  edit: (key: string, value: unknown) => void;
  editArguments: (text: string) => void;
  clear: () => void;
}

export function QualitySettings(props: QualitySettingsProps) {
  return props.standalone ? <StandaloneSettings {...props} /> : <MainSettings {...props} />;
}

function StandaloneSettings(props: QualitySettingsProps) {
  const remote = props.remoteState;
  const send = props.onRemoteAction;
  const context = remote?.context ?? "";
  const ctx: SettingsContext = {
    inputFormat: (props.inputFormat ?? "").toLowerCase(),
    inputFormats: props.inputFormats ?? [],
    outputFormat: (props.outputFormat ?? "").toLowerCase(),
    fileType: props.fileType ?? null,
    media: props.sourceMetadata ?? [],
  };
  const source: SettingsSource = {
    ctx,
    effective: effectiveSettings(ctx.outputFormat, remote?.settings ?? {}, remote?.argsString ?? ""),
    argsString: remote?.argsString ?? "",
    edit: (key, value) => send?.({ context, kind: "setting", key, value }),
    editArguments: (value) => send?.({ context, kind: "arguments", value }),
    clear: () => send?.({ context, kind: "clear" }),
  };
  const install = () => {
    send?.({ context, kind: "install" });
    props.onClose?.();
  };
  return (
    <div className="settings-window">
      {remote?.refusedEdit && <RefusedEditNotice />}
      <SettingsDialog {...props} source={source} standalone onInstall={install} onDone={() => props.onClose?.()} />
    </div>
  );
}

/** Shown above the fields, which show what the converter holds. */
function RefusedEditNotice() {
  const { t } = useLanguage();
  return (
    <p role="status" className="settings-hint text-warning" data-testid="settings-refused">
      {t("The files or the output format changed before your last change arrived, so it was not applied. The settings show what the next conversion uses.")}
    </p>
  );
}

function MainSettings(props: QualitySettingsProps) {
  const { t } = useLanguage();
  const conversion = useConversionSettings({
    enabled: true,
    inputFormat: props.inputFormat ?? "",
    inputFormats: props.inputFormats ?? [],
    outputFormat: props.outputFormat ?? "",
    fileType: props.fileType,
    sourcePaths: props.sourcePaths ?? [],
    cropSettings: props.cropSettings,
    trimSettings: props.trimSettings,
    externalEdit: props.externalEdit,
    onUpdate: props.onUpdate,
    onSettingsChange: props.onSettingsChange,
    onSettled: props.onSettled,
    probe: hasNativeChannel() ? desktopProbe : null,
  });
  const { state, ctx, media } = conversion;
  const sourceSize = props.sourceSize ?? frameSizeOf(media);
  const source: SettingsSource = {
    ctx,
    effective: effectiveSettings(ctx.outputFormat, state.settings, state.argsString),
    argsString: state.argsString,
    edit: conversion.editSetting,
    editArguments: conversion.editArguments,
    clear: conversion.clear,
  };
  // On the desktop the gear publishes these settings and opens the settings
  // window, whose edits come back as actions; without the native channel
  // (the browser build) the dialog opens over the converter instead.
  const windowed = hasNativeChannel();
  const contextProps: SettingsContextProps = {
    fileType: props.fileType ?? undefined,
    inputFormat: props.inputFormat ?? undefined,
    inputFormats: props.inputFormats ?? [],
    outputFormat: props.outputFormat ?? undefined,
    cropSettings: props.cropSettings ?? null,
    trimSettings: props.trimSettings ?? null,
    sourceMetadata: media,
    sourceSize,
    fileCount: props.fileCount ?? props.sourcePaths?.length ?? 0,
  };
  const context = useRef<ContextPair | null>(null);
  const kept = context.current;
  context.current = nextContext(kept, { ...contextProps, sourcePaths: props.sourcePaths ?? [] });
  // An edit the settings window made for files or formats no longer shown is
  // not applied; the window is told so until the next edit or a new context.
  const [refusedIn, setRefusedIn] = useState<string | null>(null);
  const payload: SettingsPayload = {
    context: context.current.id,
    ...(refusedIn === context.current.id ? { refusedEdit: true } : {}),
    props: contextProps,
    settings: source.effective,
    argsString: state.argsString,
    windowTitle: settingsTitle({ ...contextProps, fileCount: props.sourcePaths?.length ?? 0 }, t),
  };
  const currentContext = context.current.id;
  const { open: openWindow, error: openError } = useSettingsPublisher(windowed, payload, (action) => {
    setRefusedIn(null);
    switch (action.kind) {
      case "setting":
        return conversion.editSetting(action.key, action.value);
      case "arguments":
        return conversion.editArguments(action.value);
      case "clear":
        return conversion.clear();
      case "install":
        return props.onOpenToolSetup?.();
    }
  }, undefined, () => setRefusedIn(currentContext));
  const [dialogOpen, setDialogOpen] = useState(false);
  const open = useCallback(() => (windowed ? void openWindow() : setDialogOpen(true)), [windowed, openWindow]);
  const install = () => {
    props.onOpenToolSetup?.();
    setDialogOpen(false);
  };
  return (
    <>
      <SettingsButton host={props.settingsButtonHost} onOpen={open} error={openError} />
      <QuickSettingsPanel source={source} visibleCompressionControl={props.visibleCompressionControl} disabled={props.disabled} />
      {!windowed && dialogOpen && (
        <div className="settings-modal fixed inset-0 z-40 flex items-center justify-center bg-black/40">
          <SettingsDialog {...props} sourceSize={sourceSize} source={source} standalone={false} onInstall={install} onDone={() => setDialogOpen(false)} />
        </div>
      )}
    </>
  );
}

/** The frame size of a single probed source, for the resize editor. */
function frameSizeOf(media: readonly SourceProbe[]): { width: number; height: number } | null {
  if (media.length !== 1) return null;
  const size = /^(\d+)x(\d+)$/.exec(media[0]!.values.s ?? "");
  return size ? { width: Number(size[1]), height: Number(size[2]) } : null;
}

// ---- the quick panel ----------------------------------------------------

function QuickSettingsPanel({ source, visibleCompressionControl, disabled }: { source: SettingsSource; visibleCompressionControl?: string | null; disabled?: boolean }) {
  const { t } = useLanguage();
  const { ctx } = source;
  const options = useMemo(() => optionList(ctx, source.argsString, source.effective), [ctx, source.argsString, source.effective]);
  const shared = useMemo(() => {
    const inputs = [...new Set(ctx.inputFormats.map((f) => f.toLowerCase()))];
    return inputs.length > 1 ? new Set(commonOptions(inputs, ctx.outputFormat, {}).map((o) => o.key)) : null;
  }, [ctx]);
  const entries = useMemo(() => quickEntries(ctx, options, shared, visibleCompressionControl), [ctx, options, shared, visibleCompressionControl]);
  const panel = useRef<HTMLDivElement>(null);
  useQuickPanelHeight(panel, entries.length);
  if (!quickPanelShown(entries, visibleCompressionControl)) return null;
  return (
    <div ref={panel} className="quick-settings flex flex-col overflow-auto" data-testid="quick-settings">
      {entries.map((entry, i) => (
        <div key={entry.key} className={i > 0 ? "border-t border-base-300 pt-1" : ""}>
          {entry.elements.map((element) => (
            <QuickRow key={element.key} entry={entry} element={element} source={source} disabled={disabled} t={t} />
          ))}
        </div>
      ))}
    </div>
  );
}

function QuickRow({ entry, element, source, disabled, t }: { entry: QuickEntry; element: OptionDefinition; source: SettingsSource; disabled?: boolean; t: ReturnType<typeof useLanguage>["t"] }) {
  const key = element.key;
  const value = source.effective[key];
  const text = value === undefined || value === null ? "" : String(value);
  let body: ReactNode;
  if (entry.compact) {
    body = (
      <label className="flex items-center gap-2">
        <span className="label-text text-xs">{t(entry.label ?? element.description)}</span>
        <ConversionSettingControl definition={element} value={text} compact disabled={disabled} onChange={(v) => source.edit(key, v)} />
      </label>
    );
  } else if (element.type === "boolean") {
    body = (
      <label className="flex cursor-pointer items-center gap-2">
        <input type="checkbox" className="checkbox checkbox-xs" checked={value === true || value === "true"} disabled={disabled} onChange={(e) => source.edit(key, e.target.checked)} />
        <span className="label-text text-xs">{t(element.description)}</span>
      </label>
    );
  } else if (element.type === "dropdown") {
    const options = (element.options ?? []).map((o, i) => ({ value: o, label: t(element.optionLabels?.[i] ?? o) }));
    if (entry.key === "ico_size") options.unshift({ value: "", label: t("Default") });
    body = (
      <div className="flex items-center gap-2">
        <span className="label-text text-xs">{t(element.description)}</span>
        <SettingDropdown label={t(element.description)} value={text} options={options} disabled={disabled} onChange={(v) => source.edit(key, v)} />
      </div>
    );
  } else if (element.type === "slider") {
    const current = Number.isFinite(Number(text)) && text !== "" ? Number(text) : Number(element.default ?? element.min ?? 0);
    const region = element.regions?.find((r) => current >= r.start && current <= r.end);
    body = (
      <div className="flex flex-col">
        <span className="label-text text-xs">{t(element.description)}</span>
        <div className="flex items-center gap-2">
        <input
          type="range"
          className="range range-xs flex-1"
          min={element.min}
          max={element.max}
          step={element.step ?? 1}
          value={current}
          aria-label={t(element.description)}
          disabled={disabled}
          onChange={(e) => source.edit(key, snapValue(Number(e.target.value), element.rangeWitnesses))}
        />
        <InlineSettingNumber settingKey={key} description={element.description} value={text} min={element.min} max={element.max} disabled={disabled} placeholder="Default" doubleClickToEdit onCommit={(n) => source.edit(key, n)} onClear={() => source.edit(key, "")}>
          {text ? (
            <>
              {text}
              {region && <span style={{ color: region.color }}>{` ${t(region.label)}`}</span>}
            </>
          ) : undefined}
        </InlineSettingNumber>
        </div>
      </div>
    );
  } else {
    body = <ConversionSettingControl definition={element} value={text} compact disabled={disabled} onChange={(v) => source.edit(key, v)} />;
  }
  return (
    <div data-quick-setting-row data-setting={key} className="py-1">
      {body}
      {element.warning && <span className="text-xs text-warning">{t(element.warning)}</span>}
    </div>
  );
}

/** The panel shows at most its first two rows that fit within "--quick-settings-limit". */
function useQuickPanelHeight(panel: React.RefObject<HTMLDivElement | null>, count: number) {
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const limit = Number.parseFloat(getComputedStyle(element).getPropertyValue("--quick-settings-limit")) || 88;
      const top = element.getBoundingClientRect().top - element.scrollTop;
      const style = getComputedStyle(element);
      const extra = Number.parseFloat(style.paddingBottom) + Number.parseFloat(style.borderBottomWidth) || 0;
      const rows = [...element.querySelectorAll("[data-quick-setting-row]")].slice(0, 2);
      const bottoms = rows.map((row) => row.getBoundingClientRect().bottom - top + extra);
      const fitting = bottoms.filter((b) => b <= limit);
      const height = fitting.length ? fitting[fitting.length - 1]! : Math.min(limit, bottoms[0] ?? limit);
      element.style.maxHeight = `${Math.ceil(height)}px`;
    };
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    element.querySelectorAll("[data-quick-setting-row]").forEach((row) => observer.observe(row));
    measure();
    return () => observer.disconnect();
  }, [panel, count]);
}

// ---- the dialog --------------------------------------------------------

interface DialogProps extends QualitySettingsProps {
  source: SettingsSource;
  standalone: boolean;
  onInstall: () => void;
  onDone: () => void;
}

function Group({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <details className="settings-group" data-settings-group={id}>
      <summary className="settings-group-summary">
        <span>{title}</span>
        <span className="settings-chevron" aria-hidden="true">
          ›
        </span>
      </summary>
      <div className="settings-group-body">{children}</div>
    </details>
  );
}

function SettingsDialog(props: DialogProps) {
  const { t } = useLanguage();
  const preferences = usePreferences();
  const { source } = props;
  const { ctx } = source;
  const inputs = [...new Set(ctx.inputFormats.map((f) => f.toLowerCase()).filter(Boolean))];
  const hasInput = !!ctx.inputFormat || inputs.length > 0;
  const output = ctx.outputFormat;
  const options = useMemo(() => optionList(ctx, source.argsString, source.effective), [ctx, source.argsString, source.effective]);
  const args = useMemo(() => parseArgsString(source.argsString), [source.argsString]);
  const control = useMemo(() => compressionControlOf(ctx, args), [ctx, args]);
  const batch = inputs.length > 1;
  const main = options.filter((o) => !ADVANCED_KEYS.has(o.key));
  const advanced = options.filter((o) => ADVANCED_KEYS.has(o.key));
  const scenarioApplies = activeScenarios(ctx).length > 0;
  const resize = { source: (props.sourceSize ?? null) as ResizeSource | null, batch: (props.fileCount ?? props.sourcePaths?.length ?? 0) > 1 || batch };

  const [setupError, setSetupError] = useState(false);
  const [updateOpening, setUpdateOpening] = useState(false);
  const [notices, setNotices] = useState<Omit<NoticeDialogsProps, "set">>({
    loaded: false,
    noticeOpen: false,
    licensesOpen: false,
    replaceLibrariesOpen: false,
    replaceToolsOpen: false,
  });

  const setupCommand = async (command: string) => {
    setSetupError(false);
    try {
      await invoke(command, {});
    } catch (error) {
      console.error(`Could not open ${command}:`, errorText(error));
      setSetupError(true);
    }
  };
  const checkForUpdates = async () => {
    setUpdateOpening(true);
    try {
      await openUpdateWindow();
    } catch (error) {
      console.error("Could not open software update:", error);
    } finally {
      setUpdateOpening(false);
    }
  };

  return (
    <div className="settings-window-panel" role="dialog" aria-label={t("Settings")}>
      <div className="settings-scroll">
        {!hasInput && <p className="settings-hint">{t("Add a file to see relevant settings")}</p>}
        {batch && (
          <p className="settings-hint">
            {main.length + advanced.length > 0
              ? t("Shared settings apply to every selected file.")
              : t("Each file uses its own conversion defaults. There are no shared settings for this batch.")}
          </p>
        )}
        {hasInput && (ctx.fileType || scenarioApplies) && main.length > 0 && (
          <section className="settings-section" aria-label={t(conversionHeading(output))}>
            <h3 className="settings-heading">{t(conversionHeading(output))}</h3>
            <ConversionFields options={main} effective={source.effective} args={args} control={control} output={output} resize={resize} onEdit={source.edit} />
          </section>
        )}
        {hasInput && (
          <Group id="advanced" title={t("Streams, filters & advanced arguments")}>
            <ConversionFields options={advanced} effective={source.effective} args={args} control={control} output={output} resize={resize} onEdit={source.edit} />
            <label className="form-control gap-1">
              <span className="label-text text-xs">{t("Arguments for {getSettingsToolLabel}", { getSettingsToolLabel: getSettingsToolLabel(ctx) })}</span>
              <span className="label-text text-xs opacity-70">{t("Arguments string")}</span>
              <ArgumentsField value={source.argsString} readOnly={batch} onChange={source.editArguments} />
            </label>
          </Group>
        )}
        {preferences.error && (
          <p role="alert" className="text-sm text-error">
            {t("Couldn’t save preferences. Please try again.")}
          </p>
        )}
        <SavingGroup preferences={preferences} isPortrait={!!props.isPortrait} />
        <PerformanceGroup preferences={preferences} />
        <Group id="application" title={t("Application")}>
          <div className="settings-app-buttons">
            <button type="button" className="btn btn-sm" disabled={updateOpening} onClick={() => void checkForUpdates()}>
              {updateOpening && <span className="loading loading-spinner loading-xs" />}
              {t("Check for Updates")}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => void setupCommand("open_window_sizes")}>
              {t("Window size")}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => void setupCommand("open_shell_menu_repair")}>
              {t("Reconnect right-click menu")}
            </button>
            <button type="button" className="btn btn-sm" onClick={props.onInstall}>
              {t("Support more formats")}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => setNotices((n) => ({ ...n, loaded: true, noticeOpen: true }))}>
              {t("About")}
            </button>
          </div>
          {setupError && (
            <p role="alert" className="text-sm text-error">
              {t("Couldn't open setup.")}
            </p>
          )}
          <RightClickMenuSettings />
        </Group>
      </div>
      <footer className="settings-footer">
        <LanguageSelector inDialog bordered />
        <ThemeChanger />
        <button type="button" className="btn btn-link btn-sm" onClick={() => void openWithShell(ISSUE_TRACKER_URL).catch((e) => console.error(e))}>
          {t("Report an issue")}
        </button>
        <span className="flex-1" />
        <button type="button" className="btn btn-outline btn-warning btn-sm" title={t("Clear all quality settings")} onClick={source.clear}>
          {t("Clear All")}
        </button>
        <button type="button" className="btn btn-primary btn-sm" onClick={props.onDone} data-testid="settings-done">
          {props.standalone ? t("Done") : t("Save")}
        </button>
      </footer>
      <NoticeDialogs {...notices} set={(patch) => setNotices((n) => ({ ...n, ...patch }))} />
    </div>
  );
}

/**
 * The typed text goes out as it is. While the field has the focus it shows
 * what was typed (the converter's answer comes a moment later, and showing
 * the older answer meanwhile would put the next keystroke on the wrong text);
 * once it loses the focus it shows what the converter holds.
 */
function ArgumentsField({ value, readOnly, onChange }: { value: string; readOnly: boolean; onChange: (text: string) => void }) {
  const { t } = useLanguage();
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <textarea
      className="textarea textarea-bordered w-full font-mono text-xs"
      aria-label={t("Arguments string")}
      rows={3}
      value={draft ?? value}
      readOnly={readOnly}
      onChange={(e) => {
        setDraft(e.target.value);
        onChange(e.target.value);
      }}
      onBlur={() => setDraft(null)}
      data-testid="arguments-string"
    />
  );
}

function SavingGroup({ preferences, isPortrait }: { preferences: PreferencesHook; isPortrait: boolean }) {
  const { t } = useLanguage();
  const { values, update, ready } = preferences;
  const browse = async () => {
    try {
      // The native side records the pick and writes the preference: a folder
      // the page wrote itself would not count as chosen after a restart.
      const picked = await chooseExportFolder({ title: t("Select default export location"), defaultPath: values.default_export_location || undefined });
      if (picked && picked !== values.default_export_location) await update("default_export_location", picked);
    } catch (error) {
      console.error("Error selecting directory:", error);
    }
  };
  const locked = !ready || values.use_last_opened_location;
  return (
    <Group id="saving" title={t("Files and savings")}>
      <span className="label-text text-xs">{t("Default export location")}</span>
      <div className={`flex gap-2 ${isPortrait ? "flex-col" : "flex-row flex-wrap items-center"}`}>
        <label className="flex shrink-0 cursor-pointer items-center gap-2 whitespace-nowrap">
          <input
            type="checkbox"
            className="checkbox checkbox-sm"
            checked={values.use_last_opened_location}
            disabled={!ready}
            onChange={(e) => void update("use_last_opened_location", e.target.checked)}
          />
          <span className="label-text">{t("Use last opened location")}</span>
        </label>
        <div className="flex min-w-0 flex-1 basis-full gap-2">
          <input
            type="text"
            className="input input-bordered input-sm min-w-0 flex-1"
            aria-label={t("Default export location")}
            placeholder={t("Leave empty to use Documents folder")}
            value={values.default_export_location}
            disabled={locked}
            onChange={(e) => void update("default_export_location", e.target.value)}
          />
          <button type="button" className="btn btn-sm" disabled={locked} onClick={() => void browse()}>
            {t("Browse")}
          </button>
        </div>
      </div>
      <label className="flex cursor-pointer items-center gap-2">
        <input type="checkbox" className="checkbox checkbox-sm" checked={values.auto_save_on_convert} disabled={!ready} onChange={(e) => void update("auto_save_on_convert", e.target.checked)} />
        <span className="label-text">{t("Choose save location before conversion starts")}</span>
      </label>
    </Group>
  );
}

/** A whole-number preference slider with its value (and whatever follows) beside it. */
function PreferenceSlider(props: { label: string; value: number; min: number; max: number; step: number; disabled: boolean; onChange: (value: number) => void; testId?: string; shown: string; children?: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <input
        type="range"
        className="range range-xs flex-1"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        aria-label={props.label}
        onChange={(e) => props.onChange(Math.round(Number(e.target.value)))}
        data-testid={props.testId}
      />
      <span>{props.shown}</span>
      {props.children}
    </div>
  );
}

function PerformanceGroup({ preferences }: { preferences: PreferencesHook }) {
  const { t } = useLanguage();
  const { values, update, ready, memoryDefault } = preferences;
  const memory = values.max_in_memory_file_size_mb;
  return (
    <Group id="performance" title={t("Performance")}>
      <label className="form-control gap-1">
        <span className="label-text">{t("Max parallel conversions")}</span>
        <PreferenceSlider
          label={t("Max parallel conversions")}
          value={values.max_concurrent_tasks}
          min={1}
          max={20}
          step={1}
          disabled={!ready}
          onChange={(n) => void update("max_concurrent_tasks", n)}
          testId="max-parallel"
          shown={String(values.max_concurrent_tasks)}
        />
        <span className="text-xs opacity-70">{t("Number of files to convert simultaneously (1-20)")}</span>
      </label>
      <label className="form-control gap-1">
        <span className="label-text">{t("Max in-memory file size")}</span>
        <PreferenceSlider label={t("Max in-memory file size")} value={memory} min={50} max={2000} step={50} disabled={!ready} onChange={(n) => void update("max_in_memory_file_size_mb", n)} shown={`${memory} MB`}>
          <button type="button" className="btn btn-xs" disabled={!ready || memory === memoryDefault} onClick={() => void update("max_in_memory_file_size_mb", memoryDefault)}>
            {t("Reset")}
          </button>
        </PreferenceSlider>
        <span className="text-xs opacity-70">
          {t(
            "Files up to this size are loaded into memory so preview, crop, and trim work. Larger files are processed directly from disk. Lower this if the app crashes on big files; raise it on machines with plenty of RAM. Default for your platform: {maxInMemoryDefault} MB.",
            { maxInMemoryDefault: memoryDefault },
          )}
        </span>
      </label>
    </Group>
  );
}
