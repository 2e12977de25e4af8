// The tools hook: a window's copy of the tools overview and the install
// progress, kept current through the tool manager's events. Each component
// that uses it has its own copy and its own subscriptions.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { errorText, invoke, listen, type UnlistenFn } from "../bridge";
import { TOOL_EVENTS, type InstallProgress, type InstallState, type ToolsOverview } from "./records";
import { recordOptionalDependencies } from "./tools";
import { initialToolState, reduceToolState, type ToolState } from "./toolState";

export interface ToolOverviewHook extends ToolState {
  installing: boolean;
  install: (tools: string[]) => Promise<void>;
  cancel: () => Promise<void>;
  refresh: (force?: boolean, options?: { silent?: boolean }) => Promise<ToolsOverview>;
}

export function useToolOverview(): ToolOverviewHook {
  const [state, dispatch] = useReducer(reduceToolState, initialToolState);
  // Overview requests may overlap: only the latest one started may change state.
  const latest = useRef(0);
  const mounted = useRef(false);

  const refresh = useCallback(async (force = false, { silent = false }: { silent?: boolean } = {}) => {
    const request = ++latest.current;
    const applies = () => mounted.current && latest.current === request;
    dispatch({ type: "request", silent });
    try {
      const overview = await invoke<ToolsOverview>("tools_overview", { refresh: force });
      if (applies()) {
        dispatch({ type: "overview", overview });
        recordOptionalDependencies(overview).catch((error) => console.error("Could not record optional dependencies:", error));
      }
      return overview;
    } catch (error) {
      if (applies()) dispatch({ type: "failed", error: errorText(error) });
      throw error;
    } finally {
      if (applies()) dispatch({ type: "settled" });
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let live = true;
    const logged = (promise: Promise<unknown>) => void promise.catch((error) => console.error("Could not refresh tools:", error));
    const subscriptions: Promise<UnlistenFn>[] = [
      listen<{ pending?: unknown } | null>(TOOL_EVENTS.detectionProgress, ({ payload }) =>
        dispatch({ type: "detection", pending: payload?.pending }),
      ),
      listen<InstallProgress>(TOOL_EVENTS.installProgress, ({ payload }) => payload && dispatch({ type: "progress", progress: payload })),
      listen<InstallState>(TOOL_EVENTS.installFinished, ({ payload }) => payload && dispatch({ type: "finished", state: payload })),
      listen(TOOL_EVENTS.changed, () => logged(refresh(false))),
      listen(TOOL_EVENTS.catalogueChanged, () => logged(refresh(false, { silent: true }))),
    ];
    void Promise.all(subscriptions).then(() => {
      if (live) logged(refresh(false));
    });
    return () => {
      live = false;
      mounted.current = false;
      subscriptions.forEach((s) => void s.then((unlisten) => unlisten()));
    };
  }, [refresh]);

  const install = useCallback(
    async (tools: string[]) => {
      dispatch({ type: "install-started", tools });
      try {
        await invoke("install_tools", { tools });
      } catch (error) {
        if (mounted.current) dispatch({ type: "install-refused" });
        await refresh(false).catch(() => {});
        throw error;
      }
    },
    [refresh],
  );

  const cancel = useCallback(() => invoke("cancel_tool_install").then(() => undefined), []);

  return { ...state, installing: state.overview?.install?.running === true, install, cancel, refresh };
}
