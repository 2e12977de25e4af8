// One window's copy of the tool manager's state, as the tools hook keeps
// it: the latest overview patched by the install events, the progress per
// tool, the detection still pending and the last finished install. The
// native install record is the only shared truth; this copy follows it.
import type { InstallProgress, InstallState, ToolsOverview } from "./records";

export interface ToolState {
  overview: ToolsOverview | null;
  loading: boolean;
  error: string | null;
  progress: Readonly<Record<string, InstallProgress>>;
  checkingTools: string[];
  finished: InstallState | null;
}

export const initialToolState: ToolState = {
  overview: null,
  loading: true,
  error: null,
  progress: {},
  checkingTools: [],
  finished: null,
};

export type ToolAction =
  | { type: "request"; silent: boolean }
  | { type: "overview"; overview: ToolsOverview }
  | { type: "failed"; error: string }
  | { type: "settled" }
  | { type: "detection"; pending: unknown }
  | { type: "progress"; progress: InstallProgress }
  | { type: "finished"; state: InstallState }
  | { type: "install-started"; tools: string[] }
  | { type: "install-refused" };

const withInstall = (state: ToolState, install: (old: InstallState) => InstallState): ToolState =>
  state.overview ? { ...state, overview: { ...state.overview, install: install(state.overview.install) } } : state;

/** The hook applies only actions of its latest request to "overview", "failed" and "settled". */
export function reduceToolState(state: ToolState, action: ToolAction): ToolState {
  switch (action.type) {
    case "request":
      return { ...state, loading: action.silent ? state.loading : true, error: null };
    case "overview": {
      const current = action.overview.install?.current;
      const progress = current ? { ...state.progress, [current.tool]: current } : state.progress;
      return { ...state, overview: action.overview, progress };
    }
    case "failed":
      return { ...state, error: action.error };
    case "settled":
      return { ...state, loading: false };
    case "detection":
      return {
        ...state,
        checkingTools: Array.isArray(action.pending) ? action.pending.filter((id): id is string => typeof id === "string") : [],
      };
    case "progress": {
      const p = action.progress;
      const next = { ...state, progress: { ...state.progress, [p.tool]: p } };
      return withInstall(next, (install) => ({ ...install, current: p, overallPercent: p.overallPercent }));
    }
    case "finished":
      return withInstall({ ...state, finished: action.state }, () => action.state);
    case "install-started": {
      const progress = { ...state.progress };
      action.tools.forEach((tool) => delete progress[tool]);
      return withInstall({ ...state, finished: null, progress }, (install) => ({
        ...install,
        running: true,
        queue: [...action.tools],
        completed: [],
        failed: [],
        overallPercent: 0,
      }));
    }
    case "install-refused":
      return withInstall(state, (install) => ({ ...install, running: false }));
  }
}
