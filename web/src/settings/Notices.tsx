// The About notices: what this build links and ships (made at build time by
// scripts/notices.ts), the licence texts, and how to replace the libraries
// and tools. Loaded only when About is first pressed.
import { useEffect, useState, type ReactNode } from "react";
import { CloseButton } from "../components/CloseButton";
import { LanguageSelector } from "../i18n/LanguageSelector";
import { useLanguage } from "../i18n/LanguageProvider";
import { SUPPORT_MAIL } from "./productLinks";

interface NoticeData {
  appVersion: string;
  pageNotices: { name: string; version: string; license: string; text: string }[];
  nativeNotices: { name: string; version: string }[];
}

// The tools run as separate processes, never linked.
const TOOLS = [
  ["FFmpeg", "LGPL 2.1 or later / GPL 2.0 or later, by build"],
  ["ImageMagick", "ImageMagick License"],
  ["LibreOffice", "MPL 2.0"],
  ["Pandoc", "GPL 2.0 or later"],
  ["TeX Live", "a collection of separately licensed packages"],
] as const;

function useNoticeData(loaded: boolean): NoticeData | null {
  const [data, setData] = useState<NoticeData | null>(null);
  useEffect(() => {
    if (!loaded || data) return;
    let live = true;
    import("virtual:morvane-notices").then(
      (module) => live && setData({ appVersion: module.appVersion, pageNotices: module.pageNotices, nativeNotices: module.nativeNotices }),
      (error) => console.error("Could not load the notices:", error),
    );
    return () => {
      live = false;
    };
  }, [loaded, data]);
  return data;
}

function Overlay({ wide, title, onClose, children }: { wide: boolean; title: string; onClose: () => void; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" data-notice-dialog={title}>
      <div
        role="dialog"
        aria-label={title}
        className={`relative flex flex-col gap-3 overflow-auto rounded-box bg-base-100 p-6 ${wide ? "h-[95vh] w-[95vw]" : "max-h-[95vh] w-full max-w-[42rem]"}`}
      >
        <CloseButton className="absolute right-3 top-3" onClick={onClose} />
        {wide && <LanguageSelector inDialog bordered />}
        <h2 className="text-lg font-semibold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

export interface NoticeDialogsProps {
  loaded: boolean;
  noticeOpen: boolean;
  licensesOpen: boolean;
  replaceLibrariesOpen: boolean;
  replaceToolsOpen: boolean;
  set: (patch: Partial<Omit<NoticeDialogsProps, "loaded" | "set">>) => void;
}

export function NoticeDialogs({ loaded, noticeOpen, licensesOpen, replaceLibrariesOpen, replaceToolsOpen, set }: NoticeDialogsProps) {
  const { t } = useLanguage();
  const data = useNoticeData(loaded);
  const assistance = (
    <div className="rounded-box border border-base-300 p-3">
      <p className="font-semibold">{t("Need Assistance?")}</p>
      <a className="link" href={`mailto:${SUPPORT_MAIL}`}>
        {SUPPORT_MAIL}
      </a>
    </div>
  );
  return (
    <>
      {noticeOpen && (
        <Overlay wide title="NOTICE" onClose={() => set({ noticeOpen: false })}>
          {!loaded || !data ? (
            <p>{t("Loading notice...")}</p>
          ) : (
            <div className="whitespace-pre-line text-sm" translate="no" data-notice-text>
              {`Morvane ${data.appVersion}. Copyright © Morvane.\n\n`}
              {"This program includes or loads software of other makers, listed below with their licences.\n\n"}
              {"Libraries the page loads at run time:\n"}
              {data.pageNotices.map((p) => `• ${p.name} ${p.version}${p.license ? ` (${p.license})` : ""}`).join("\n")}
              {"\n\nNative libraries the desktop program links:\n"}
              {data.nativeNotices.map((n) => `• ${n.name}${n.version ? ` ${n.version}` : ""}`).join("\n")}
              {"\n\nOptional local tools, run as separate processes and never linked:\n"}
              {TOOLS.map(([name, license]) => `• ${name}: ${license}`).join("\n")}
              {"\n\nThese tools and libraries are the work of their authors, who hold their copyrights."}
            </div>
          )}
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn btn-sm" onClick={() => set({ licensesOpen: true })}>
              {t("Licenses")}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => set({ replaceLibrariesOpen: true })}>
              {t("How to Replace Libraries")}
            </button>
            <button type="button" className="btn btn-sm" onClick={() => set({ replaceToolsOpen: true })}>
              {t("How to Replace Additional Tools")}
            </button>
          </div>
        </Overlay>
      )}
      {licensesOpen && (
        <Overlay wide title={t("Full Open-Source License Texts")} onClose={() => set({ licensesOpen: false })}>
          {!loaded || !data ? (
            <p>{t("Click to view licenses...")}</p>
          ) : (
            data.pageNotices
              .filter((p) => p.text)
              .map((p) => (
                <details key={p.name} className="rounded-box border border-base-300 p-2">
                  <summary translate="no">{`${p.name} ${p.version}${p.license ? ` (${p.license})` : ""}`}</summary>
                  <pre className="whitespace-pre-wrap text-xs">{p.text}</pre>
                </details>
              ))
          )}
        </Overlay>
      )}
      {replaceLibrariesOpen && (
        <Overlay wide={false} title={t("How to Replace Libraries")} onClose={() => set({ replaceLibrariesOpen: false })}>
          <p>{t("FFmpeg compiled to WebAssembly is used under the LGPL and may be replaced by your own build.")}</p>
          <p>{t("The desktop program runs its own FFmpeg from \"~/.morvane/ffmpeg/ffmpeg\". To replace it:")}</p>
          <ol className="list-decimal pl-6">
            <li>{t("Open a terminal.")}</li>
            <li>{t("Go to \"~/.morvane\".")}</li>
            <li>{t("Replace the binary with your own build.")}</li>
            <li>{t("Make it executable (chmod +x).")}</li>
          </ol>
          {assistance}
          <p className="text-xs opacity-70">{t("Replacing files may invalidate code signatures.")}</p>
        </Overlay>
      )}
      {replaceToolsOpen && (
        <Overlay wide={false} title={t("How to Replace Additional Tools")} onClose={() => set({ replaceToolsOpen: false })}>
          <ul className="list-disc pl-6">
            {TOOLS.map(([name, license]) => (
              <li key={name}>{`${name}: ${license}`}</li>
            ))}
          </ul>
          <p>{t("Tools can be provided in three ways: a standard installation is found automatically, binaries can be placed in \"~/.morvane\", or custom paths can be set in the settings.")}</p>
          {assistance}
        </Overlay>
      )}
    </>
  );
}
