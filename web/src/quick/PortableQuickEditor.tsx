// The worker window turned into a small crop, trim or GIF editor while a job
// waits for the user's edit. It answers one request at a time; a close
// request from the window manager cancels the edit and the window stays,
// hidden, for the next job.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke, type UnlistenFn } from "../bridge";
import { currentWindow } from "../bridge/window";
import { readFileWithinMemoryLimit } from "../converter/dispatcher";
import type { InputFile } from "../converter/files";
import { pathsToFiles } from "../converter/intake";
import { useLanguage } from "../i18n/LanguageProvider";
import { getMaxInMemoryFileSizeMB } from "../preferences/desktopMemoryLimit";
import type { PortablePreviewHandle } from "../preview/PortablePreview";
import { PORTABLE_QUICK_EDITOR_EVENT, type PortableEditRequest } from "./portableQuickEdit";
import {
  initialQuickEdits,
  metadataFiles,
  metadataRequest,
  quickEditorTitle,
  quickEditResult,
  validateQuickEdits,
  wholeFrame,
  type EditorMetadata,
  type Edits,
} from "./quickEditor";
import type { QuickMediaEdit } from "./types";

export const EDITOR_ALREADY_OPEN = "An editor is already open in this job";
export const EDITOR_SIZE = 640;

const loadView = () => import("./PortableQuickEditorView");
const PortableQuickEditorView = lazy(loadView);

export interface OpenQuickEditor {
  request: PortableEditRequest;
  files: InputFile[];
  metadata: EditorMetadata[];
  edits: Edits;
  /** Per-file preview arguments; stays empty in crop, trim and GIF editing. */
  args: Record<string, string[]>;
  index: number;
}

export function PortableQuickEditor() {
  const { t } = useLanguage();
  const translate = useRef(t);
  translate.current = t;
  const [open, setOpen] = useState<OpenQuickEditor | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Refs, since requests and close events arrive outside React's renders.
  const openRef = useRef<OpenQuickEditor | null>(null);
  openRef.current = open;
  const pending = useRef<PortableEditRequest | null>(null);
  const busyRef = useRef(false);
  const closeSubscription = useRef<UnlistenFn | null>(null);
  const preview = useRef<PortablePreviewHandle>(null);
  // Settles once the editor's view is on screen, so the window never shows
  // empty while its lazily loaded view is still suspended.
  const viewShown = useRef<(() => void) | null>(null);
  const onShown = useCallback(() => {
    viewShown.current?.();
    viewShown.current = null;
  }, []);

  const endCloseSubscription = () => {
    closeSubscription.current?.();
    closeSubscription.current = null;
  };

  const finish = useCallback(async (apply: boolean) => {
    const current = openRef.current;
    if (!current || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const { job } = current.request;
      if (apply) {
        try {
          validateQuickEdits(job, current.edits);
        } catch (invalid) {
          setError(errorText(invalid));
          return;
        }
      }
      await preview.current?.stop().catch((e: unknown) => console.error("Could not stop the preview", e));
      endCloseSubscription();
      await currentWindow().hide();
      pending.current = null;
      openRef.current = null;
      setOpen(null);
      setError(null);
      current.request.resolve(apply ? quickEditResult(job, current.edits, current.args) : null);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);
  const finishRef = useRef(finish);
  finishRef.current = finish;

  useEffect(() => {
    let mounted = true;

    async function openEditor(request: PortableEditRequest) {
      let shown = false;
      let unlisten: UnlistenFn | null = null;
      try {
        const { job } = request;
        const view = loadView();
        view.catch(() => {}); // a failed load is reported where it is awaited
        const metadata = await invoke<EditorMetadata[]>("quick_editor_metadata", metadataRequest(job));
        let edits: Edits;
        try {
          edits = initialQuickEdits(job, metadata);
        } finally {
          await Promise.all(
            metadataFiles(metadata).map((filePath) =>
              invoke("remove_owned_temp_file", { filePath }).catch((e: unknown) => console.error("Could not remove a poster", e)),
            ),
          );
        }
        // Within the in-memory limit the sources are read into the page, as
        // the main window's preview does: this engine plays media only from
        // the page's own memory, not from a path. Larger ones stay path-backed.
        const budget = await getMaxInMemoryFileSizeMB().catch(() => 0);
        const files = await pathsToFiles(job.files, budget, { readWithinLimit: readFileWithinMemoryLimit });
        await view;
        if (!mounted || pending.current !== request) return;
        const rendered = new Promise<void>((resolve) => (viewShown.current = resolve));
        setError(null);
        setOpen({ request, files, metadata, edits, args: {}, index: 0 });

        const own = currentWindow();
        await own.setTitle(translate.current(quickEditorTitle(job)));
        await own.setSize(EDITOR_SIZE, EDITOR_SIZE);
        await own.setResizable(true);
        await own.center();
        await rendered;
        if (!mounted || pending.current !== request) return;
        // Subscribed before it shows, so no close request finds it unguarded.
        unlisten = await own.onCloseRequested((close) => {
          close.preventDefault();
          void finishRef.current(false);
        });
        shown = true;
        await own.show();
        await own.setFocus();
        if (!mounted || pending.current !== request) unlisten();
        else closeSubscription.current = unlisten;
      } catch (failure) {
        unlisten?.();
        if (pending.current === request) {
          pending.current = null;
          openRef.current = null;
          setOpen(null);
        }
        if (shown) await currentWindow().hide().catch(() => {});
        request.reject(failure);
      }
    }

    const onRequest = (event: Event) => {
      const request = (event as CustomEvent<PortableEditRequest>).detail;
      if (!request) return;
      if (pending.current) {
        request.reject(new Error(EDITOR_ALREADY_OPEN));
        return;
      }
      pending.current = request;
      void openEditor(request);
    };
    window.addEventListener(PORTABLE_QUICK_EDITOR_EVENT, onRequest);
    return () => {
      mounted = false;
      viewShown.current?.();
      viewShown.current = null;
      window.removeEventListener(PORTABLE_QUICK_EDITOR_EVENT, onRequest);
      endCloseSubscription();
      const request = pending.current;
      pending.current = null;
      request?.resolve(null);
    };
  }, []);

  const change = useCallback((path: string, edit: (current: QuickMediaEdit, frame: EditorMetadata | undefined) => QuickMediaEdit) => {
    setOpen((current) => {
      if (!current) return current;
      const at = current.request.job.files.indexOf(path);
      return { ...current, edits: { ...current.edits, [path]: edit(current.edits[path] ?? {}, current.metadata[at]) } };
    });
  }, []);

  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <PortableQuickEditorView
        editor={open}
        error={error}
        busy={busy}
        previewRef={preview}
        onCrop={(path, crop) => change(path, (edit, frame) => ({ ...edit, crop: crop ?? wholeFrame(frame) }))}
        onTrim={(path, trim) => change(path, (edit) => ({ ...edit, trim }))}
        onEdit={(path, next) => change(path, next)}
        onSelect={(index) => setOpen((current) => (current ? { ...current, index } : current))}
        onFinish={(apply) => void finish(apply)}
        onShown={onShown}
      />
    </Suspense>
  );
}
