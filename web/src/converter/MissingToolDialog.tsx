// The warning shown when a conversion failed because its tool could not be
// started. "Yes" opens the tool setup; where this build has none, the user
// is told so instead of being shown an install that does not happen.
import { useState } from "react";
import { errorText, invoke } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";

export interface MissingToolDialogProps {
  toolName: string | null;
  onClose: () => void;
}

export function MissingToolDialog({ toolName, onClose }: MissingToolDialogProps) {
  const { t } = useLanguage();
  const [failure, setFailure] = useState<string | null>(null);
  const name = toolName ?? t("required tool");

  const openSetup = async () => {
    try {
      await invoke("open_tool_setup", { firstRun: false, autoInstall: false });
      onClose();
    } catch (error) {
      const text = errorText(error);
      setFailure(
        /^Command \S+ not found$/.test(text)
          ? t("This version has no installation menu yet. Install {toolName} with your system's package manager, then convert again.", { toolName: name })
          : text,
      );
    }
  };

  return (
    <div className="modal modal-open" data-testid="missing-tool">
      <div role="alertdialog" aria-modal="true" aria-labelledby="missing-tool-title" aria-describedby="missing-tool-text" className="modal-box">
        <h2 id="missing-tool-title" className="text-lg font-bold">
          ⚠️ {t("Missing Tool")}
        </h2>
        <p id="missing-tool-text" className="whitespace-pre-line py-2">
          {failure ??
            t("This conversion requires {toolName}, which is not installed.\n\nWould you like to open the installation menu to install it?", { toolName: name })}
        </p>
        <div className="modal-action">
          {failure ? (
            <button type="button" className="btn" onClick={onClose} data-testid="missing-tool-close">
              {t("Close")}
            </button>
          ) : (
            <>
              <button type="button" className="btn" onClick={onClose} data-testid="missing-tool-no">
                {t("No")}
              </button>
              <button type="button" className="btn btn-primary" onClick={() => void openSetup()} data-testid="missing-tool-yes">
                {t("Yes")}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
