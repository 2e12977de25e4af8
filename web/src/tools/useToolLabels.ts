import { useCallback } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import { toolLabel, type ToolLabel } from "./toolLabels";

/** A function from tool id to its translated title and program name. */
export function useToolLabels(): (id: string) => ToolLabel {
  const { t } = useLanguage();
  return useCallback((id: string) => toolLabel(id, t), [t]);
}
