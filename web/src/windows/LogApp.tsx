import { LanguageProvider } from "../i18n/LanguageProvider";
import { LogContent } from "../log/LogContent";

export default function LogApp() {
  return (
    <LanguageProvider>
      <LogContent />
    </LanguageProvider>
  );
}
