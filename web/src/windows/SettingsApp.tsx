import { LanguageSelector } from "../i18n/LanguageSelector";
import { textKey } from "../i18n/translate";
import { ThemeChanger } from "../theme/ThemeChanger";
import { WindowTitleRoot } from "./WindowTitleRoot";

export default function SettingsApp() {
  return (
    <WindowTitleRoot title={textKey("Settings")} themeButton>
      <footer className="flex items-center gap-3">
        <LanguageSelector inDialog bordered />
        <ThemeChanger />
      </footer>
    </WindowTitleRoot>
  );
}
