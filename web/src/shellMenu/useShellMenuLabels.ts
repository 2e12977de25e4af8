import { useMemo } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { MenuLabels } from "./build";

/** The menu texts in the current language ("{tool}" is filled in natively). */
export function useShellMenuLabels(): MenuLabels {
  const { t } = useLanguage();
  return useMemo(
    () => ({
      convertTo: t("Convert to"),
      compress: t("Compress"),
      crop: t("Crop"),
      trim: t("Trim"),
      open: t("Open in Morvane…"),
      balanced: t("Balanced (recommended)"),
      smallest: t("Smallest file"),
      adjust: t("Adjust…"),
      needs: t("needs {tool}", { tool: "{tool}" }),
    }),
    [t],
  );
}
