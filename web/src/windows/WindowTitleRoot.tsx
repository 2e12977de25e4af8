import type { ReactNode } from "react";
import { WindowRoot } from "../components/WindowRoot";
import { useLanguage } from "../i18n/LanguageProvider";

interface WindowTitleRootProps {
  title: string; // an interface text, or the product name, which stays as it is
  children?: ReactNode;
  themeButton?: boolean;
}

/** The root of a window whose interface is not part of this build yet: its title only. */
export function WindowTitleRoot({ title, children, themeButton }: WindowTitleRootProps) {
  return (
    <WindowRoot themeButton={themeButton}>
      <main className="flex min-h-screen flex-col items-center justify-center gap-4 bg-base-100 text-base-content">
        <Title text={title} />
        {children}
      </main>
    </WindowRoot>
  );
}

function Title({ text }: { text: string }) {
  const { t } = useLanguage();
  return <h1 className="text-xl font-semibold">{t(text)}</h1>;
}
