import { WindowRoot } from "../components/WindowRoot";
import { SettingsContent } from "../settingsWindow/SettingsContent";

export default function SettingsApp() {
  return (
    <WindowRoot>
      <SettingsContent />
    </WindowRoot>
  );
}
