// PLACEHOLDER for the settings modal's standalone form (QualitySettings with
// `standalone`), which another change builds: until it is wired in here,
// the settings window shows the pair's option fields, the arguments string
// and the footer from the relayed payload, and every edit goes back as an
// action. Same properties as the modal takes in the settings window.
import { useMemo } from "react";
import { parseArgsString } from "../conversion/args";
import { ConversionSettingControl } from "../controls/ConversionSettingControl";
import { CUSTOM_SUFFIX, settingOptions, shownOptions } from "../converter/settingsArgs";
import { LanguageSelector } from "../i18n/LanguageSelector";
import { useLanguage } from "../i18n/LanguageProvider";
import { ThemeChanger } from "../theme/ThemeChanger";
import type { SettingsAction, SettingsContextProps, SettingsPayload } from "./payload";

export interface StandaloneSettingsProps extends SettingsContextProps {
  standalone: true;
  remoteState: SettingsPayload;
  onRemoteAction: (action: SettingsAction) => void;
  onClose: () => void;
}

export function StandaloneSettingsPlaceholder({ inputFormats = [], inputFormat, outputFormat = "", remoteState, onRemoteAction, onClose }: StandaloneSettingsProps) {
  const { t } = useLanguage();
  const context = remoteState.context;
  const settings = remoteState.settings ?? {};
  const inputs = inputFormats.length ? inputFormats : inputFormat ? [inputFormat] : [];
  const args = useMemo(() => parseArgsString(remoteState.argsString), [remoteState.argsString]);
  const options = useMemo(() => settingOptions(inputs, outputFormat, args), [inputs, outputFormat, args]);
  const values = settings as Record<string, string>;
  const edit = (key: string, value: unknown) => onRemoteAction({ context, kind: "setting", key, value });

  return (
    <div className="settings-window flex h-screen flex-col bg-base-100 text-base-content">
      <div className="settings-window-panel flex min-h-0 flex-1 flex-col" role="dialog" aria-label={t("Settings")}>
        <div className="flex-1 overflow-y-auto p-4" data-testid="settings-fields">
          {inputs.length === 0 && <p className="text-sm">{t("Add a file to see relevant settings")}</p>}
          {shownOptions(options, values).map((definition) => (
            <ConversionSettingControl
              key={definition.key}
              definition={definition}
              value={values[definition.key] ?? ""}
              customValue={values[definition.key + CUSTOM_SUFFIX] ?? ""}
              inlineMenu
              onChange={(value) => edit(definition.key, value)}
              onCustomChange={(text) => edit(definition.key + CUSTOM_SUFFIX, text)}
            />
          ))}
          {inputs.length > 0 && (
            <label className="form-control mt-4">
              <span className="label-text">{t("Arguments string")}</span>
              <textarea
                className="textarea textarea-bordered font-mono text-xs"
                data-testid="settings-arguments"
                value={remoteState.argsString}
                onChange={(e) => onRemoteAction({ context, kind: "arguments", value: e.target.value })}
              />
            </label>
          )}
        </div>
        <footer className="flex flex-wrap items-center gap-2 border-t border-base-300 p-3">
          <LanguageSelector inDialog bordered />
          <ThemeChanger />
          <button
            type="button"
            className="btn btn-sm"
            onClick={() => {
              onRemoteAction({ context, kind: "install" });
              onClose();
            }}
          >
            {t("Support more formats")}
          </button>
          <span className="flex-1" />
          <button type="button" className="btn btn-outline btn-warning btn-sm" title={t("Clear all quality settings")} onClick={() => onRemoteAction({ context, kind: "clear" })}>
            {t("Clear All")}
          </button>
          <button type="button" className="btn btn-primary btn-sm" data-testid="settings-done" onClick={onClose}>
            {t("Done")}
          </button>
        </footer>
      </div>
    </div>
  );
}
