import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { connectShellMenu, ensureShellMenu, failureText } from "./commands";
import type { MenuLabels } from "./build";
import type { ShellMenuStatus } from "./menuVisibility";
import { useShellMenuLabels } from "./useShellMenuLabels";

export interface RightClickHook {
  status: ShellMenuStatus | null;
  busy: boolean;
  error: string;
  enable(): Promise<void>;
}

/** Installs the menus at mount and re-reads their native status on every focus (no `switchedOff`). */
export function useRightClick(): RightClickHook {
  const labelsText = JSON.stringify(useShellMenuLabels());
  const labels = useRef<MenuLabels>(JSON.parse(labelsText) as MenuLabels);
  const [status, setStatus] = useState<ShellMenuStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const settle = (answer: Promise<ShellMenuStatus>) =>
      answer.then(
        (next) => {
          if (!mounted.current) return;
          setStatus(next);
          setError("");
        },
        (failure) => mounted.current && setError(failureText(failure)),
      );
    void settle(ensureShellMenu(labels.current));
    const onFocus = () => void settle(invoke<ShellMenuStatus>("shell_menu_status"));
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  const enable = useCallback(
    () => connectShellMenu(labels.current, { alive: () => mounted.current, setBusy, setError, setStatus }),
    [],
  );

  return { status, busy, error, enable };
}
