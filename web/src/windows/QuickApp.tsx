import { useEffect, useRef, useState } from "react";
import { scenarioDefaults } from "../conversion/scenarios";
import { registerConversionEngine } from "../converter/engine";
import { LanguageProvider, useLanguage } from "../i18n/LanguageProvider";
import { startQuickJobLoop } from "../quick/loop";
import { QUICK_NOTIFY_DELAY_MS, type QuickContext } from "../quick/job";
import { quickProgressTitle } from "../quick/messages";
import { PortableQuickEditor } from "../quick/PortableQuickEditor";
import { createQuickProgress, publishQuickProgress } from "../quick/progress";
import { QuickProgressWindow } from "../quick/QuickProgressWindow";
import { useToolLabels } from "../tools/useToolLabels";

// The worker converts with the same engine as the main window.
registerConversionEngine();

/** Renders its job's progress window; keeps the loop's context current and starts the loop once. */
function QuickJobRunner() {
  const { t } = useLanguage();
  const label = useToolLabels();
  const context = useRef<QuickContext>({ t, label });
  context.current = { t, label };
  const [progress] = useState(() =>
    createQuickProgress({
      title: (job) => quickProgressTitle(job, context.current.t),
      // The window comes when the "in progress" notification would.
      showAfterMs: QUICK_NOTIFY_DELAY_MS,
      publish: publishQuickProgress,
    }),
  );
  useEffect(() => {
    startQuickJobLoop(context, scenarioDefaults, progress.observer).catch((error) => console.error("Right-click loop failed to start", error));
  }, [progress]);
  return <QuickProgressWindow progress={progress} />;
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
