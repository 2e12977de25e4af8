import type { ReactNode } from "react";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { ThemeChanger } from "../theme/ThemeChanger";

/**
 * What every window's root wraps its content in: the language context and
 * the theme. Windows that show the theme button mount their own changer.
 */
export function WindowRoot({ children, themeButton = false }: { children: ReactNode; themeButton?: boolean }) {
  return (
    <LanguageProvider>
      {!themeButton && <ThemeChanger hidden />}
      {children}
    </LanguageProvider>
  );
}
