// What the quick editor shows: the shared preview of the current file in
// crop or trim mode, the GIF settings for a video-to-GIF job, any error, and
// the footer. Loaded only when an editor opens.
import "./quickEditor.css";
import { useEffect, type RefObject } from "react";
import type { CropRect, TrimEdit } from "../conversion/edits";
import { InlineSettingNumber } from "../controls/InlineSettingNumber";
import { useLanguage } from "../i18n/LanguageProvider";
import { isGifSetupJob } from "../preview/gifEdit";
import { PortablePreview, type PortablePreviewHandle, type PreviewMode } from "../preview/PortablePreview";
import { ThemeChanger } from "../theme/ThemeChanger";
import type { OpenQuickEditor } from "./PortableQuickEditor";
import {
  baseArgsFor,
  GIF_DEFAULT_FRAME_RATE,
  GIF_DEFAULT_WIDTH,
  GIF_WIDTHS,
  quickEditorMode,
  quickEditTarget,
  quickPreviewArgs,
  withFrameRate,
  withWidth,
} from "./quickEditor";
import type { QuickMediaEdit } from "./types";

export interface PortableQuickEditorViewProps {
  editor: OpenQuickEditor;
  error: string | null;
  busy: boolean;
  previewRef: RefObject<PortablePreviewHandle | null>;
  onCrop(path: string, crop: CropRect | null): void;
  onTrim(path: string, trim: TrimEdit): void;
  onEdit(path: string, change: (edit: QuickMediaEdit) => QuickMediaEdit): void;
  onSelect(index: number): void;
  onFinish(apply: boolean): void;
  /** Called once the view is mounted, before its window may show. */
  onShown(): void;
}

export default function PortableQuickEditorView({ editor, error, busy, previewRef, onCrop, onTrim, onEdit, onSelect, onFinish, onShown }: PortableQuickEditorViewProps) {
  const { t } = useLanguage();
  useEffect(() => onShown(), [onShown]);
  const { job, defaultArgsFor } = editor.request;
  const path = job.files[editor.index]!;
  const file = editor.files[editor.index]!;
  const target = quickEditTarget(job, path);
  const edit = editor.edits[path] ?? {};
  const base = baseArgsFor(path, target, editor.args, defaultArgsFor);
  const mode = quickEditorMode(job) as PreviewMode;
  const gif = isGifSetupJob(job);
  const known = editor.metadata[editor.index];

  return (
    <>
      <ThemeChanger hidden />
      <main className="portable-quick-window bg-base-100 text-base-content">
        <div className="converter-layout portable-quick-layout" data-portable-preview="true">
          <div className="converter-input" />
          <div className="converter-native-controls" />
          <PortablePreview
            ref={previewRef}
            file={file}
            path={path}
            paths={job.files}
            index={editor.index}
            format={target}
            args={quickPreviewArgs(job, file, path, edit, base, defaultArgsFor)}
            sharedArgs={base}
            mode={mode}
            enabled={!busy}
            canCrop={mode === "crop"}
            canTrim={mode === "trim"}
            canAdjustCompression={false}
            crop={edit.crop ?? null}
            sourceMetadata={{ width: Number(known?.width ?? 0), height: Number(known?.height ?? 0), duration: Number(known?.duration ?? 0) }}
            onCrop={(crop) => onCrop(path, crop)}
            onTrim={(trim) => onTrim(path, trim)}
            onArgs={() => {}}
            onMode={() => onFinish(true)}
            onRemove={() => onFinish(false)}
            onBack={() => onSelect(0)}
            onSelect={onSelect}
          />
        </div>
        {gif && (
          <div className="portable-quick-gif" data-testid="quick-gif-settings">
            <label className="flex items-center gap-2 text-sm">
              <span>{t("Frame rate")}</span>
              <InlineSettingNumber
                settingKey="gif-frame-rate"
                description="Frame rate"
                min={5}
                max={60}
                value={String(edit.gif?.frameRate ?? GIF_DEFAULT_FRAME_RATE)}
                disabled={busy}
                onCommit={(rate) => onEdit(path, (e) => withFrameRate(e, rate))}
                onClear={() => onEdit(path, (e) => withFrameRate(e, null))}
              />
            </label>
            <label className="flex items-center gap-2 text-sm">
              <span>{t("Output width")}</span>
              <select
                className="select select-bordered select-xs"
                aria-label={t("Output width")}
                value={edit.gif?.width ?? GIF_DEFAULT_WIDTH}
                disabled={busy}
                onChange={(e) => {
                  const width = e.target.value;
                  onEdit(path, (current) => withWidth(current, width));
                }}
              >
                {GIF_WIDTHS.map((choice) => (
                  <option key={choice.value} value={choice.value}>
                    {t(choice.label)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        {error && (
          <p role="alert" className="portable-quick-error text-sm text-error">
            {error}
          </p>
        )}
        <footer className="portable-quick-footer">
          <button type="button" className="btn btn-sm" disabled={busy} onClick={() => onFinish(false)}>
            {t("Cancel")}
          </button>
          {gif && (
            <button type="button" className="btn btn-primary btn-sm portable-quick-apply" disabled={busy} onClick={() => onFinish(true)}>
              {t("Create GIF")}
            </button>
          )}
        </footer>
      </main>
    </>
  );
}
