// The modal "needs" prompt of the main window: offers to install the tools
// a conversion lacks, and resolves "installed" by itself once they are there.
import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";
import { ToolProgressLine } from "./ToolProgressLine";
import { programNames } from "./toolLabels";
import { promptFailureLines, promptPlan } from "./toolPrompt";
import { formatDownloadSize } from "./tools";
import { useToolOverview } from "./useToolOverview";

export type PromptOutcome = "installed" | "cancelled" | "skipped";

export interface ToolInstallPromptProps {
  tools: string[];
  conversionLabel: string;
  onResolved: (outcome: PromptOutcome) => void;
  /** Drawn in place, for a window that is no more than the prompt; otherwise in its own modal layer. */
  compact?: boolean;
}

export function ToolInstallPrompt({ tools, conversionLabel, onResolved, compact = false }: ToolInstallPromptProps) {
  const { t } = useLanguage();
  const hook = useToolOverview();
  const { overview, loading, installing, progress, finished } = hook;
  const [started, setStarted] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const resolvedRef = useRef(false);
  const resolvedWith = useRef(onResolved);
  resolvedWith.current = onResolved;
  const plan = promptPlan(tools, overview);

  const resolveInstalled = () => {
    if (resolvedRef.current) return;
    resolvedRef.current = true;
    resolvedWith.current("installed");
  };

  useEffect(() => {
    if (installing || loading || resolvedRef.current) return;
    if (plan.allInstalled) return resolveInstalled();
    if (started && finished) {
      setStarted(false);
      const lines = promptFailureLines(tools, finished);
      if (lines.length) setMessage(lines.join("\n"));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [overview, progress, finished, installing, loading, started]);

  const add = async () => {
    setMessage(null);
    setStarted(true);
    try {
      await hook.install(plan.installable);
    } catch (error) {
      setStarted(false);
      setMessage(errorText(error));
    }
  };
  const openSetup = () =>
    invoke("open_tool_setup", { firstRun: false, autoInstall: false }).catch((error) => setMessage(errorText(error)));
  const checkAgain = async () => {
    try {
      const fresh = await hook.refresh(true);
      if (promptPlan(tools, fresh).allInstalled) resolveInstalled();
      else setMessage(t("Some tools are still missing. Open setup for installation options."));
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  const programs = programNames(tools).join(" + ");
  const size = formatDownloadSize(plan.size) || "…";
  const followingInstall = started && installing;
  const dialog = (
      <div role="dialog" aria-modal="true" aria-labelledby="tool-prompt-title" className={`flex flex-col gap-3 ${compact ? "p-4" : "modal-box"}`}>
        <h2 id="tool-prompt-title" className="text-lg font-bold">
          {t("{conversion} needs {programs}", { conversion: conversionLabel, programs })}
        </h2>
        <p className="text-sm" data-testid="tool-prompt-text">
          {plan.manual
            ? t("Some tools aren't available as downloads for this computer. Open setup for manual installation options.")
            : t("Add it now and this conversion will continue automatically. It downloads once ({size}) and needs no admin password.", { size })}
        </p>
        {(installing || started) && tools.map((tool) => <ToolProgressLine key={tool} progress={progress[tool]} />)}
        {message && (
          <p role="alert" className="whitespace-pre-line text-sm text-error" data-testid="tool-prompt-message">
            {message}
          </p>
        )}
        <div className="modal-action flex-wrap">
          {plan.installable.length > 0 && (
            <button type="button" className="btn btn-primary" disabled={installing || !overview} onClick={() => void add()} data-testid="tool-prompt-add">
              {installing && <span className="loading loading-spinner loading-xs" aria-hidden="true" />}
              {t("Add {programs}", { programs: programNames(plan.installable).join(" + ") })}
            </button>
          )}
          {plan.manual && (
            <>
              <button type="button" className="btn" onClick={() => void openSetup()} data-testid="tool-prompt-setup">
                {t("Open setup")}
              </button>
              <button type="button" className="btn" disabled={loading} onClick={() => void checkAgain()} data-testid="tool-prompt-check">
                {t("Check again")}
              </button>
            </>
          )}
          {followingInstall ? (
            <button type="button" className="btn" onClick={() => void hook.cancel().catch((error) => setMessage(errorText(error)))} data-testid="tool-prompt-cancel">
              {t("Cancel")}
            </button>
          ) : (
            <>
              <button type="button" className="btn" onClick={() => resolvedWith.current("cancelled")} data-testid="tool-prompt-cancel">
                {t("Cancel")}
              </button>
              <button type="button" className="btn btn-ghost" onClick={() => resolvedWith.current("skipped")} data-testid="tool-prompt-skip">
                {t("Try anyway")}
              </button>
            </>
          )}
        </div>
      </div>
  );
  return (
    <div className={compact ? undefined : "modal modal-open"} data-testid="tool-install-prompt">
      {dialog}
    </div>
  );
}
