// Manual installation: the distribution's install command, then "Check again".
import { useState } from "react";
import { openUrl } from "../bridge/opener";
import { useLanguage } from "../i18n/LanguageProvider";
import { LINUX_PACKAGE_MANAGERS, linuxInstallCommand } from "./plan";

// The project's own page on installing version 7 from source.
const MAGICK_SOURCE_INSTALL = "https://imagemagick.org/script/install-source.php";

export interface LinuxToolInstallProps {
  tools: readonly string[];
  onCheck: () => Promise<unknown>;
  busy: boolean;
}

export function LinuxToolInstall({ tools, onCheck, busy }: LinuxToolInstallProps) {
  const { t } = useLanguage();
  const [manager, setManager] = useState<string>(LINUX_PACKAGE_MANAGERS[0].id);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const [checked, setChecked] = useState(false);
  const [checkFailed, setCheckFailed] = useState(false);
  const [linkFailed, setLinkFailed] = useState(false);
  const command = linuxInstallCommand(manager, tools);

  const copyCommand = async () => {
    try {
      await navigator.clipboard.writeText(command);
      setCopy("copied");
    } catch {
      setCopy("failed");
    }
  };
  const check = async () => {
    setCheckFailed(false);
    try {
      await onCheck();
      setChecked(true);
    } catch {
      setCheckFailed(true);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-testid="linux-install">
      {command ? (
        <>
          <p className="text-sm">{t("Run this in Terminal, then check again. Your package manager may ask for your password.")}</p>
          <label className="form-control">
            <span className="label-text">{t("Linux distribution")}</span>
            <select
              className="select select-bordered select-sm"
              aria-label={t("Linux distribution")}
              value={manager}
              onChange={(e) => {
                setManager(e.target.value);
                setCopy("idle");
              }}
            >
              {LINUX_PACKAGE_MANAGERS.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </label>
          <pre className="whitespace-pre-wrap break-all rounded bg-base-200 p-2 text-xs" aria-label={t("Install command")} data-testid="install-command">
            <code>{command}</code>
          </pre>
          <button type="button" className="btn btn-sm self-start" onClick={() => void copyCommand()}>
            {copy === "copied" ? t("Copied") : t("Copy command")}
          </button>
          {copy === "failed" && <p className="text-sm text-error">{t("Couldn't copy. Select the command and copy it manually.")}</p>}
          {tools.includes("magick") && (
            <p className="text-xs">
              {t("ImageMagick 7 is required. Check with magick -version.")} {manager === "apt" && t("Some Ubuntu/Debian releases install version 6 instead.")}{" "}
              <button type="button" className="link" onClick={() => openUrl(MAGICK_SOURCE_INSTALL).catch(() => setLinkFailed(true))}>
                {t("Install ImageMagick 7")}
              </button>
              {linkFailed && <span className="text-error"> {t("Couldn't open the link.")}</span>}
            </p>
          )}
          {manager === "dnf" && tools.includes("ffmpeg") && (
            <p className="text-xs">{t("Fedora’s FFmpeg package has limited codec support; some video and audio conversions may need additional codecs.")}</p>
          )}
          {manager === "pacman" && <p className="text-xs">{t("Arch also updates system packages to keep dependencies compatible.")}</p>}
          {checked && !busy && <p className="text-sm">{t("Some tools are still missing. Check the Terminal output or locate them manually.")}</p>}
        </>
      ) : (
        <p className="text-sm">{t("The selected tools are available.")}</p>
      )}
      <button type="button" className="btn btn-sm self-start" disabled={busy || !command} onClick={() => void check()}>
        {busy ? t("Checking installed tools...") : t("Check again")}
      </button>
      {checkFailed && <p className="text-sm text-error">{t("Couldn't check installed tools.")}</p>}
    </div>
  );
}
