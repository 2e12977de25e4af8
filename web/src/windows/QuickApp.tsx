import { useEffect, useRef } from "react";
import { scenarioDefaults } from "../conversion/scenarios";
import { LanguageProvider, useLanguage } from "../i18n/LanguageProvider";
import { startQuickJobLoop } from "../quick/loop";
import type { QuickContext } from "../quick/job";
import { PortableQuickEditor } from "../quick/PortableQuickEditor";
import { useToolLabels } from "../tools/useToolLabels";

/** Renders nothing: keeps the loop's context current and starts the loop once. */
function QuickJobRunner() {
  const { t } = useLanguage();
  const label = useToolLabels();
  const context = useRef<QuickContext>({ t, label });
  context.current = { t, label };
  useEffect(() => {
    startQuickJobLoop(context, scenarioDefaults).catch((error) => console.error("Right-click loop failed to start", error));
  }, []);
  return null;
}

// The editor listens before the runner's loop can ask it for an edit.
export default function QuickApp() {
  return (
    <LanguageProvider>
      <PortableQuickEditor />
      <QuickJobRunner />
    </LanguageProvider>
  );
}
