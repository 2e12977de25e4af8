// The input area's file picker and list: an empty zone to click or drop on,
// one file shown large, several as rows with a remove button each.
import { useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { InputFile } from "./files";
import { shortFileName, showsPicture } from "./fileList";

export interface FileListProps {
  files: readonly InputFile[];
  disabled: boolean;
  /** Click, Enter or Space on the empty zone: the shell's open dialog. */
  onPick: () => void;
  /** Files the page itself received in a drop (they have no native paths). */
  onPageDrop: (files: InputFile[]) => void;
  onRemoveFile: (index: number) => void;
  onRemoveAll: () => void;
}

/** Object URLs for the files' pictures, revoked as soon as the list changes. */
function usePictureUrls(files: readonly InputFile[]): (string | null)[] {
  const urls = useMemo(
    () => files.map((file) => (showsPicture(file) && typeof URL.createObjectURL === "function" ? URL.createObjectURL(file as unknown as Blob) : null)),
    [files],
  );
  useEffect(() => () => urls.forEach((url) => url && URL.revokeObjectURL(url)), [urls]);
  return urls;
}

function DocumentIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinejoin="round" aria-hidden="true" focusable="false" className="shrink-0 opacity-70">
      <path d="M6 2h8l5 5v15H6z" />
      <path d="M14 2v5h5M9 13h7M9 17h7" />
    </svg>
  );
}

const hasFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].includes("Files");

export function FileList({ files, disabled, onPick, onPageDrop, onRemoveFile, onRemoveAll }: FileListProps) {
  const { t } = useLanguage();
  const [dragOver, setDragOver] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const pictures = usePictureUrls(files);
  // A drop the shell took (native paths) ends with new files, not with a drop event here.
  useEffect(() => setDragOver(false), [files]);

  if (files.length === 0) {
    const drop = (event: DragEvent) => {
      event.preventDefault();
      setDragOver(false);
      if (disabled) return;
      const dropped = [...(event.dataTransfer?.files ?? [])] as unknown as InputFile[];
      if (dropped.length) onPageDrop(dropped);
    };
    return (
      <div
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-disabled={disabled}
        className={`flex h-40 cursor-pointer flex-col items-center justify-center rounded-box border-2 border-dashed p-4 text-center whitespace-pre-line ${dragOver ? "border-primary bg-base-200" : "border-base-300"} ${disabled ? "opacity-50" : ""}`}
        data-testid="dropzone"
        data-drag-over={dragOver ? "true" : undefined}
        onClick={() => !disabled && onPick()}
        onKeyDown={(event) => {
          if (disabled || (event.key !== "Enter" && event.key !== " ")) return;
          event.preventDefault();
          onPick();
        }}
        onDragEnter={(event) => {
          if (!hasFiles(event)) return;
          event.preventDefault();
          setDragOver(true);
        }}
        onDragOver={(event) => {
          if (hasFiles(event)) event.preventDefault();
        }}
        onDragLeave={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragOver(false);
        }}
        onDrop={drop}
      >
        {/* Clicks and keys open the shell's dialog; this input only names the zone's file input. */}
        <input ref={input} type="file" multiple hidden tabIndex={-1} aria-label={t("Choose files")} disabled />
        <span>{dragOver ? t("Drop the files here ...") : t("Drag 'n' drop files here, or\nclick to select files")}</span>
      </div>
    );
  }

  if (files.length === 1) {
    const file = files[0]!;
    return (
      <ul className="flex flex-col gap-1" data-testid="file-list">
        <li className="relative flex flex-col items-center gap-2 rounded-box border border-base-300 p-3" data-testid="file-row">
          {pictures[0] ? (
            <img src={pictures[0]} alt="" className="max-h-48 max-w-full rounded object-contain" data-testid="file-picture" />
          ) : (
            <DocumentIcon size={64} />
          )}
          <span className="w-full break-words text-center text-sm" title={file.name} data-testid="file-name">
            {file.name}
          </span>
          <button
            type="button"
            className="btn btn-circle btn-ghost btn-xs absolute right-1 top-1"
            disabled={disabled}
            aria-label={t("Remove {filename}", { filename: file.name })}
            onClick={() => onRemoveFile(0)}
          >
            ✕
          </button>
        </li>
      </ul>
    );
  }

  return (
    <div className="flex min-w-0 flex-col gap-1" data-testid="file-list">
      <button type="button" className="btn btn-xs self-start" disabled={disabled} onClick={onRemoveAll} data-testid="remove-all">
        {t("Remove all")}
      </button>
      <ul className="flex max-h-72 flex-col gap-1 overflow-auto">
        {files.map((file, i) => (
          <li key={`${file.name}-${i}`} className="flex min-w-0 items-center gap-2" data-testid="file-row">
            {pictures[i] ? <img src={pictures[i]!} alt="" className="h-8 w-8 shrink-0 rounded object-cover" /> : <DocumentIcon size={24} />}
            <span className="min-w-0 flex-1 break-all text-xs leading-tight" title={file.name} data-testid="file-name">
              {shortFileName(file.name)}
            </span>
            <button type="button" className="btn btn-ghost btn-xs" disabled={disabled} aria-label={t("Remove {filename}", { filename: file.name })} onClick={() => onRemoveFile(i)}>
              ✕
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
