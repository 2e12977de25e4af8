// Asked before leaving a file of a batch whose crop was just changed: keep
// the crop on that file, or give the same box to every file that can take it.
import { useEffect } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { CropScopeAnswer } from "./cropPanels";

export function CropScopeDialog({ filename, onAnswer }: { filename: string; onAnswer: (answer: CropScopeAnswer) => void }) {
  const { t } = useLanguage();
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onAnswer("keep-editing");
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onAnswer]);
  return (
    <div className="modal modal-open" data-testid="crop-scope">
      <div role="alertdialog" aria-modal="true" aria-labelledby="crop-scope-title" className="modal-box">
        <h2 id="crop-scope-title" className="text-lg font-bold">
          {t("Apply crop to which files?")}
        </h2>
        <p className="py-2">
          {t("Keep this crop on {filename}, or apply the same size and position to the compatible files in this batch.", { filename })}
        </p>
        <div className="modal-action">
          <button type="button" className="btn" onClick={() => onAnswer("keep-editing")}>
            {t("Keep editing")}
          </button>
          <button type="button" className="btn" onClick={() => onAnswer("only-this-file")}>
            {t("Only this file")}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onAnswer("apply-to-batch")}>
            {t("Apply to batch")}
          </button>
        </div>
      </div>
    </div>
  );
}
