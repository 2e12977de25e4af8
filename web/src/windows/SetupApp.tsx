// The tool-setup window: the wizard, and finishing through the native side.
import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "../bridge";
import { WindowRoot } from "../components/WindowRoot";
import { useLanguage } from "../i18n/LanguageProvider";
import { ToolSetup } from "../setup/ToolSetup";

export interface SetupOptions {
  firstRun: boolean;
  autoInstall: boolean;
  complete: boolean;
}

/** Each option is true only when its query value is exactly "true". */
export function setupOptionsFrom(search: string): SetupOptions {
  const query = new URLSearchParams(search);
  return {
    firstRun: query.get("firstRun") === "true",
    autoInstall: query.get("autoInstall") === "true",
    complete: query.get("complete") === "true",
  };
}

export default function SetupApp({ options }: { options?: SetupOptions }) {
  const [chosen] = useState(() => options ?? setupOptionsFrom(window.location.search));
  return (
    <WindowRoot>
      <SetupWindow options={chosen} />
    </WindowRoot>
  );
}

function SetupWindow({ options }: { options: SetupOptions }) {
  const { t } = useLanguage();
  const [failed, setFailed] = useState(false);
  const state = useRef<"idle" | "finishing" | "finished">("idle");
  const last = useRef<{ completed: boolean; closeApp: boolean }>({ completed: false, closeApp: false });

  const finish = useCallback(async (completed: boolean, closeApp: boolean) => {
    if (state.current !== "idle") return;
    state.current = "finishing";
    last.current = { completed, closeApp };
    setFailed(false);
    try {
      await invoke("finish_tool_setup", { closeApp, completed });
      state.current = "finished";
    } catch (error) {
      console.error("Could not finish tool setup:", errorText(error));
      state.current = "idle";
      setFailed(true);
    }
  }, []);

  const onClose = useCallback(() => void finish(false, false), [finish]);
  const onComplete = useCallback((closeApp?: boolean) => void finish(true, closeApp === true), [finish]);

  return (
    <>
      <ToolSetup standalone firstRun={options.firstRun} autoInstall={options.autoInstall} startComplete={options.complete} onClose={onClose} onComplete={onComplete} />
      {failed && (
        <p role="alert" className="p-3 text-sm text-error" data-testid="finish-failed">
          {t("Setup couldn’t finish")}{" "}
          <button type="button" className="link" onClick={() => void finish(last.current.completed, last.current.closeApp)}>
            {t("Try again")}
          </button>
        </p>
      )}
    </>
  );
}
