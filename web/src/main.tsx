import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { currentWindowLabel } from "./bridge";
import { routeWindow, type WindowInterface } from "./windows/routes";
import "./styles/index.css";

// Each interface is its own module, so a window loads only what it shows.
const loaders: Record<WindowInterface, () => Promise<{ default: ComponentType }>> = {
  App: () => import("./windows/App"),
  QuickApp: () => import("./windows/QuickApp"),
  SettingsApp: () => import("./windows/SettingsApp"),
  LogApp: () => import("./windows/LogApp"),
  UpdateApp: () => import("./windows/UpdateApp"),
  SetupApp: () => import("./windows/SetupApp"),
  RightClickApp: () => import("./windows/RightClickApp"),
};

async function mount(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) return;
  const { default: Interface } = await loaders[routeWindow(currentWindowLabel())]();
  createRoot(root).render(
    <StrictMode>
      <Interface />
    </StrictMode>,
  );
}

void mount();
