import { WindowTitleRoot } from "./WindowTitleRoot";

export default function SettingsApp() {
  return <WindowTitleRoot title="Settings" />;
}
