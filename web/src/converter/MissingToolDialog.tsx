// The warning shown when a conversion failed because a tool could not be
// started and the failure does not say which: "Yes" opens the tool setup.
// A failure named a tool gets the install prompt instead.
import { useState } from "react";
import { errorText, invoke } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";

export interface MissingToolDialogProps {
  onClose: () => void;
}

export function MissingToolDialog({ onClose }: MissingToolDialogProps) {
  const { t } = useLanguage();
  const [failure, setFailure] = useState<string | null>(null);

  const openSetup = async () => {
    try {
      await invoke("open_tool_setup", { firstRun: false, autoInstall: false });
      onClose();
    } catch (error) {
      setFailure(errorText(error));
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
            t("This conversion requires {toolName}, which is not installed.\n\nWould you like to open the installation menu to install it?", { toolName: t("required tool") })}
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
