// The main window: input files on the left, Convert/Cancel and the log line
// in the middle, the output format and the results on the right.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { hasNativeChannel, invoke, listen, errorText } from "../bridge";
import { isSubtitleFormat, isVideoFormat } from "../catalogue/formats";
import { inputFormatsKey } from "../catalogue/ranking";
import { allInputsConvertible } from "../catalogue/routes";
import { scenarioDefaults } from "../conversion/scenarios";
import { batchGroupSize, buildFileArgs, parseMissingTool, runBatch } from "./batch";
import { isSubtitleDocumentTarget } from "../subtitles/convert";
import { convertOne, prepareBatchSources, readFileWithinMemoryLimit, setMemoryLimitBytes, type ConversionOutput } from "./dispatcher";
import { extensionOf, type InputFile } from "./files";
import { batchFraction, createProgressStore, followConversion, secondsLeft, type ProgressStore, type RunProgress } from "./progress";
import { BatchProgress } from "./BatchProgress";
import { host, preference } from "./host";
import { getMaxInMemoryFileSizeMB } from "../preferences/desktopMemoryLimit";
import { SETTINGS_STORE_FILE, SYNC_FALLBACK_MB } from "../preferences/preferences";
import { openStoreFile } from "../preferences/store";
import { useLanguage } from "../i18n/LanguageProvider";
import { dedupeFileNames, dropFilter, formatFileSize, intakeSignature, pathsToFiles } from "./intake";
import { outputFormatGroups, rankedOutputGroups } from "./outputFormats";
import { extractToolError, runLogText } from "./toolError";
import { settingsFileType } from "./settingsFileType";
import { scenarioMessages } from "../conversion/settings";
import { choiceForInputs, NO_FORMAT_CHOICE, pickedFormat, type FormatChoice } from "./formatChoice";
import { FormatPicker } from "./FormatPicker";
import { FileList } from "./FileList";
import { ConvertButton } from "./ConvertButton";
import {
  chooseSaveLocationFirst,
  describeError,
  readSaveChoice,
  newSaveState,
  resultName,
  revealSaved,
  saveBundleToTarget,
  saveConversionOutputs,
  saveResults,
  type ConversionResultItem,
  type SaveState,
} from "./saving";
import { beginConversionSession, isCancellation, type ConversionSession } from "./session";
import { ResultFiles } from "./resultFiles";
import { LogLine } from "../log/LogLine";
import { windowLog } from "../log/windowLog";
import { useLogPublisher } from "../log/useLogPublisher";
import { MissingToolDialog } from "./MissingToolDialog";
import { checkForUpdates, mayOpenUpdateWindow } from "../updates/updates";
import { canTrimConversion, writeTrimEdit, type CropRect, type TrimEdit } from "../conversion/edits";
import { settingsCategory } from "../conversion/settings";
import { CropPanel } from "./CropPanel";
import { TrimPanel, type TrimReport } from "./TrimPanel";
import { CropScopeDialog } from "./CropScopeDialog";
import { applyCropToBatch, cropAllowed, type CropScopeAnswer } from "./cropPanels";
import { OutputPreview } from "./OutputPreview";
import { PortablePreview, type PortablePreviewHandle, type PreviewMode } from "../preview/PortablePreview";
import { canShowPortablePreview, previewKind } from "../preview/stages";
import { warmDocumentPreviews } from "../preview/pdfPreview";
import type { PreviewOutput } from "../preview/outputs";
import { mergeArgs } from "../conversion/args";
import { isCompressible } from "../conversion/presets";
import { createLiveSvgPreview, liveSvgApplies, NO_LIVE_SVG, type LiveSvgPreview, type LiveSvgState } from "./liveSvgPreview";
import { ToolInstallPrompt, type PromptOutcome } from "../tools/ToolInstallPrompt";
import { ToolSetupOpener } from "../tools/ToolSetupOpener";
import { conversionLabel, missingToolsFor } from "../tools/tools";
import { QualitySettings } from "../settings/QualitySettings";
import { defaultsKeyOf } from "../settings/conversionSettings";
import { desktopProbe } from "../settings/desktopProbe";
import { readSourceHeadersOnArrival } from "../settings/useConversionSettings";
import { saveButtonClass } from "./saveButton";

const HUGE_FILE = 21_474_836_480;
// A drop above this total is read from disk as it converts.
const LARGE_DROP = 2 * 1073741824;

/** The files' distinct lower-case extensions, sorted. */
const inputFormatsOf = (files: readonly InputFile[]) => [...new Set(files.map((f) => extensionOf(f.name)))].sort();

/** Whether the window is taller than wide, kept current as it is resized. */
function usePortrait(): boolean {
  const measure = () => typeof window !== "undefined" && window.innerHeight > window.innerWidth;
  const [portrait, setPortrait] = useState(measure);
  useEffect(() => {
    const update = () => setPortrait(measure());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return portrait;
}

/** A command the native side may not have yet counts as not needed. */
async function optionalCommand<T>(command: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    if (/^Command \S+ not found$/.test(errorText(error))) return fallback;
    throw error;
  }
}

export function ConverterView() {
  const { t } = useLanguage();
  const [files, setFiles] = useState<InputFile[]>([]);
  const filesRef = useRef(files);
  filesRef.current = files;
  const [paths, setPaths] = useState<string[]>([]);
  // The output format and the remembered pick change together, only on new files and on a pick.
  const [formatChoice, setFormatChoice] = useState<FormatChoice>(NO_FORMAT_CHOICE);
  const format = formatChoice.format;
  const [includeTimestamps, setIncludeTimestamps] = useState(true);
  // The settings modal owns the conversion settings; this is the list it reports.
  const [extraArgs, setExtraArgs] = useState<string[]>([]);
  // What the settings last reported, at once (the state above follows a render
  // later), and the files and target whose defaults it holds.
  const settingsReport = useRef<{ args: string[]; settledFor: string | null }>({ args: [], settledFor: null });
  const settledWaiters = useRef(new Set<() => void>());
  const reportArgs = useCallback((args: string[]) => {
    settingsReport.current.args = args;
    setExtraArgs(args);
  }, []);
  const reportSettled = useCallback((key: string) => {
    settingsReport.current.settledFor = key;
    for (const waiter of [...settledWaiters.current]) waiter();
  }, []);
  /**
   * The settings' arguments once their defaults for `key` are out (a Convert
   * pressed as the files arrive comes before them). Any settling meanwhile
   * ends the wait too: other files arrived, and the run goes on as it began.
   */
  const settledArgs = (key: string) =>
    new Promise<string[]>((resolve) => {
      if (settingsReport.current.settledFor === key) return resolve(settingsReport.current.args);
      const settled = () => {
        settledWaiters.current.delete(settled);
        resolve(settingsReport.current.args);
      };
      settledWaiters.current.add(settled);
    });
  const [settingsChanged, setSettingsChanged] = useState(false);
  const [unnamedToolMissing, setUnnamedToolMissing] = useState(false);
  const [toolPrompt, setToolPrompt] = useState<{ tools: string[]; label: string } | null>(null);
  // After "installed" or "skipped" the conversion starts again; "skipped" passes the tool check once.
  const [restart, setRestart] = useState<{ skipToolCheck: boolean } | null>(null);
  // Progress renders the bar alone (BatchProgress), never the whole view.
  const progressStore = useRef<ProgressStore | null>(null);
  progressStore.current ??= createProgressStore();
  const setProgress = (percent: number) => progressStore.current!.set(percent);
  const [converting, setConverting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [results, setResults] = useState<ConversionResultItem[]>([]);
  const [saved, setSaved] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  // The check mark shown for a second after a run that gave results.
  const [justFinished, setJustFinished] = useState(false);
  const finishedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showJustFinished = () => {
    if (finishedTimer.current) clearTimeout(finishedTimer.current);
    setJustFinished(true);
    finishedTimer.current = setTimeout(() => setJustFinished(false), 1000);
  };
  useEffect(() => () => {
    if (finishedTimer.current) clearTimeout(finishedTimer.current);
  }, []);
  // The tool setup as a first run (at start) or asked for from the settings.
  const [setupOpen, setSetupOpen] = useState<{ firstRun: boolean } | null>(null);
  // The start-up check for a needed tool setup: finished, and whether it found one needed.
  const [setupCheck, setSetupCheck] = useState<{ done: boolean; required: boolean }>({ done: false, required: false });
  // The start-up update check found an update: the update window is to be shown.
  const [updateRequested, setUpdateRequested] = useState(false);
  // Crops per file, the trim of the batch, the open edit panel and a crop whose scope is still to be asked.
  const [crops, setCropsState] = useState<Map<InputFile, CropRect>>(() => new Map());
  // Mirrors the crops, so a start right after "Apply to batch" sees them before the next render.
  const cropsRef = useRef(crops);
  const setCrops = useCallback((update: Map<InputFile, CropRect> | ((map: Map<InputFile, CropRect>) => Map<InputFile, CropRect>)) => {
    const next = typeof update === "function" ? update(cropsRef.current) : update;
    cropsRef.current = next;
    setCropsState(next);
  }, []);
  const [trim, setTrim] = useState<TrimEdit | null>(null);
  const [panel, setPanel] = useState<"crop" | "trim" | null>(null);
  const [pendingCropScope, setPendingCropScope] = useState<InputFile | null>(null);
  const [scopeQuestion, setScopeQuestion] = useState<{ file: InputFile; action: () => void } | null>(null);
  const [sourceUrl, setSourceUrl] = useState<string | null>(null);
  const [liveSvg, setLiveSvg] = useState<LiveSvgState>(NO_LIVE_SVG);
  const [memoryLimit, setMemoryLimit] = useState(SYNC_FALLBACK_MB * 1048576);
  const [os, setOs] = useState("unknown");
  const [previewIndex, setPreviewIndex] = useState(0);
  const [compareMode, setCompareMode] = useState(false);
  const [previewMode, setPreviewMode] = useState<PreviewMode>(null);
  // Edits the preview made to the arguments (compression), handed to the settings as an outside edit.
  const [externalEdit, setExternalEdit] = useState<{ id: string; args: readonly string[] } | null>(null);
  const previewRef = useRef<PortablePreviewHandle>(null);
  const cancelledInputs = useRef<string | null>(null);
  // Set once the question was answered, so the action it runs does not ask again.
  const pendingScopeResolved = useRef(false);
  const liveSvgPreview = useRef<LiveSvgPreview | null>(null);
  const sessionRef = useRef<ConversionSession | null>(null);
  const saveState = useRef<SaveState>(newSaveState());
  const memoryMB = useRef(SYNC_FALLBACK_MB);
  const signature = useRef<string | null>(null);

  // The log grows by one line in constant time and is drawn only as its newest line.
  const appendLog = useCallback((line: string) => void windowLog.append(line), []);
  const resultFiles = useRef<ResultFiles | null>(null);
  resultFiles.current ??= new ResultFiles(appendLog);
  /** The results are replaced or cleared: nobody can Save them any more. */
  const clearResults = useCallback(() => {
    // An empty list stays the same list: no render for nothing.
    setResults((shown) => (shown.length ? [] : shown));
    void resultFiles.current!.releaseAll();
  }, []);
  const inputs = useMemo(() => inputFormatsOf(files), [files]);
  const groups = useMemo(() => rankedOutputGroups(inputs), [inputs]);
  const unrankedGroups = useMemo(() => outputFormatGroups(inputs), [inputs]);
  const convertible = files.length > 0 && !!format && allInputsConvertible(inputs, format);
  const pairKey = `${inputFormatsKey(inputs)}>${format}`;
  const firstInput = files.length ? extensionOf(files[0]!.name).toLowerCase() : "";
  const [settingsHost, setSettingsHost] = useState<HTMLElement | null>(null);
  const [sourceSize, setSourceSize] = useState<{ file: InputFile; size: { width: number; height: number } } | null>(null);
  const portrait = usePortrait();
  const scenarioNotices = useMemo(() => scenarioMessages(inputs, format), [inputs, format]);
  const fileType = settingsFileType(firstInput, format);
  // What a run compares with when it ends: the choices made while it ran.
  const latest = useRef({ format, includeTimestamps, extraArgs });
  latest.current = { format, includeTimestamps, extraArgs };
  const shownIndex = Math.min(previewIndex, Math.max(0, files.length - 1));
  const current = files[shownIndex] ?? null;
  const portableKind = current ? previewKind(extensionOf(current.name)) : null;
  // No preview before the system is known (another system's own preview would be used there).
  // Several files reach it through "Compare previews".
  const portableShown =
    canShowPortablePreview({ nativeMac: os === "unknown", files, kind: portableKind }) && (files.length === 1 || compareMode);
  const canCrop = !!current && !!format && cropAllowed(current.name, format);
  const canTrim = inputs.length === 1 && !!format && canTrimConversion({ category: settingsCategory(inputs[0]!, format), inputFormat: inputs[0]!, outputFormat: format });
  const currentCrop = current ? crops.get(current) ?? null : null;
  const inputsKey = JSON.stringify([files.map((f) => [f.name, f.size]), format, extraArgs, paths]);

  // A crop the target does not allow goes, and so does its panel.
  useEffect(() => {
    if (canCrop || !current || !crops.has(current)) return;
    setCrops((map) => {
      const next = new Map(map);
      next.delete(current);
      return next;
    });
    if (panel === "crop") setPanel(null);
  }, [canCrop, current, crops, panel]);

  // The first file as an object address, for the panels and the output preview; large files stay on disk.
  useEffect(() => {
    const file = files[0];
    if (!file) return setSourceUrl(null);
    if (file.pathBacked || file.size > memoryLimit) {
      appendLog(`Preview disabled for large file (${formatFileSize(file.size)}) to save memory.`);
      if (file.size > HUGE_FILE) appendLog(`Warning: Large file detected (${formatFileSize(file.size)}). Preview disabled to save memory.`);
      return setSourceUrl(null);
    }
    if (typeof URL.createObjectURL !== "function") return setSourceUrl(null);
    const url = URL.createObjectURL(file as unknown as Blob);
    setSourceUrl(url);
    return () => URL.revokeObjectURL(url);
  }, [files, memoryLimit, appendLog]);

  // The live SVG trace of one picture while tracing settings change.
  useEffect(() => {
    const preview = createLiveSvgPreview(setLiveSvg);
    liveSvgPreview.current = preview;
    return () => preview.dispose();
  }, []);
  useEffect(() => {
    const applies = liveSvgApplies({
      native: hasNativeChannel(),
      portablePreviewShown: portableShown,
      converting,
      justCancelled: cancelledInputs.current === inputsKey,
      files,
      format,
      memoryLimitBytes: memoryLimit,
      extension: extensionOf,
    });
    liveSvgPreview.current?.update(applies ? { file: files[0]!, args: extraArgs, path: files[0]!.originalPath ?? paths[0] ?? null } : null);
  }, [inputsKey, converting, memoryLimit, files, format, extraArgs, paths, portableShown]);

  // Another pair of formats starts with its results shown again.
  useEffect(() => setSettingsChanged(false), [pairKey]);
  const onSettingsChange = useCallback(() => setSettingsChanged(true), []);
  // Asked for from the settings: the setup's first-run steps, without installing by itself.
  const openToolSetup = useCallback(() => setSetupOpen({ firstRun: true }), []);

  const logWindow = useLogPublisher(windowLog, hasNativeChannel());
  // While the start-up question about the tool setup is out.
  const checkingTools = hasNativeChannel() && !setupCheck.done;

  // Handed-over files have their headers read while they load, not after.
  const readHeadersEarly = useCallback((list: readonly string[]) => {
    if (!sessionRef.current && hasNativeChannel()) readSourceHeadersOnArrival(list, desktopProbe);
  }, []);

  const intake = useCallback(
    (next: InputFile[], nextPaths: string[] | null) => {
      if (sessionRef.current) return;
      if (next.length === 0) signature.current = null;
      else {
        const s = intakeSignature(next, nextPaths ?? []);
        if (s === signature.current) return;
        signature.current = s;
      }
      if (nextPaths) {
        appendLog(`Original file paths: ${nextPaths.join(", ")}`);
        saveState.current.inputPaths = nextPaths;
      } else saveState.current.inputPaths = [];
      next.forEach((f, i) => appendLog(`File ${i + 1}: ${f.name} (${formatFileSize(f.size)})`));
      setFiles(next);
      // The default for these files is set with them, never after a pick made for them.
      setFormatChoice((choice) => choiceForInputs(choice, inputFormatsOf(next)));
      setPaths(nextPaths ?? []);
      setCrops(new Map());
      setTrim(null);
      setPendingCropScope(null);
      setPreviewIndex(0);
      setCompareMode(false);
      setPreviewMode(null);
      clearResults();
      setProgress(0);
      setSaved(false);
      saveState.current.lastSaveFolder = null;
      saveState.current.lastSavedFile = null;
    },
    [appendLog, clearResults],
  );

  const intakePaths = useCallback(
    async (list: string[]) => {
      if (list.length === 0) return;
      readHeadersEarly(list);
      const loaded = await pathsToFiles(list, memoryMB.current, { readWithinLimit: readFileWithinMemoryLimit });
      intake(loaded, list);
    },
    [intake, readHeadersEarly],
  );

  // Start-up: memory limit, tool set-up, OS, the open-files relay and drops.
  useEffect(() => {
    if (!hasNativeChannel()) return;
    let live = true;
    // The preferences module owns the limit's rules (stored value, platform default).
    // Loaded now and after every change; of overlapping loads only the latest is applied.
    let loads = 0;
    const loadMemoryLimit = () => {
      const load = ++loads;
      getMaxInMemoryFileSizeMB().then(
        (mb) => {
          if (!live || load !== loads) return;
          memoryMB.current = mb;
          setMemoryLimitBytes(mb * 1048576);
          setMemoryLimit(mb * 1048576);
        },
        (error) => console.error("Could not load max in-memory file size:", error),
      );
    };
    loadMemoryLimit();
    const stopWatchingLimit: Promise<() => void>[] = [
      openStoreFile(SETTINGS_STORE_FILE, { autoSave: false }).then((store) => store.onKeyChange("max_in_memory_file_size_mb", loadMemoryLimit)),
      listen("max-in-memory-changed", loadMemoryLimit),
    ].map((stop) =>
      stop.catch((error: unknown) => {
        console.error("Could not follow the max in-memory file size:", error);
        return () => {};
      }),
    );
    // A build without the setup window answers "not found": nothing to set up then.
    // Any other failure opens setup as a first run.
    optionalCommand("tool_setup_required", {}, false).then(
      (needed) => {
        if (!live) return;
        setSetupCheck({ done: true, required: needed === true });
        if (needed === true) setSetupOpen({ firstRun: true });
      },
      () => {
        if (!live) return;
        setSetupCheck({ done: true, required: true });
        setSetupOpen({ firstRun: true });
      },
    );
    checkForUpdates(false).then(
      (answer) => live && answer.updateAvailable && setUpdateRequested(true),
      (error) => console.error("Update check failed:", error),
    );
    void optionalCommand("get_user_os", {}, "unknown").then(
      (answer) => live && setOs(typeof answer === "string" ? answer : "unknown"),
      () => live && setOs("unknown"),
    );
    void warmDocumentPreviews();
    const drain = async () => {
      try {
        const queued = await invoke<string[]>("take_open_files", {});
        if (live && Array.isArray(queued) && queued.length) await intakePaths(queued);
      } catch (error) {
        console.error(error);
      }
    };
    void drain();
    const acceptDrop = dropFilter();
    const unlisteners = [
      listen("main://open-files", () => void drain()),
      listen<{ paths?: string[] }>("vessa://drag-drop", (event) => {
        const dropped = event.payload?.paths ?? [];
        if (sessionRef.current || !dropped.length || !acceptDrop(dropped)) return;
        readHeadersEarly(dropped);
        void (async () => {
          const sizes = await Promise.all(dropped.map((path) => host().stat(path).then((info) => info.size || 0, () => 0)));
          const total = sizes.reduce((sum, size) => sum + size, 0);
          if (total > LARGE_DROP) console.log(`[DROPZONE] Large files detected (${(total / 1073741824).toFixed(2)} GB) - will use path-based file handling`);
          const loaded = await pathsToFiles(dropped, memoryMB.current, { readWithinLimit: readFileWithinMemoryLimit });
          // A conversion that started meanwhile keeps its files.
          if (live && !sessionRef.current) intake(loaded, dropped);
        })();
      }),
    ];
    return () => {
      live = false;
      unlisteners.forEach((u) => void u.then((f) => f()));
      stopWatchingLimit.forEach((u) => void u.then((f) => f()));
      void sessionRef.current?.cancel().catch(() => {});
      void resultFiles.current?.releaseAll();
    };
  }, [intakePaths, readHeadersEarly]);

  // The updater must not restart the program under a running or unsaved conversion.
  useEffect(() => {
    if (!hasNativeChannel()) return;
    void optionalCommand("publish_update_activity", { busy: converting || (results.length > 0 && !saved) }, null).catch(() => {});
  }, [converting, results.length, saved]);

  // The update nudge: the window opens once no start-up dialog stands in its way.
  const mayNudge = mayOpenUpdateWindow({
    requested: updateRequested,
    setupChecked: setupCheck.done,
    setupRequired: setupCheck.required,
    setupOpen: setupOpen !== null,
    welcomeShowing: false,
  });
  useEffect(() => {
    if (!mayNudge) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    void (async () => {
      const stop = await listen("update-window://closed", () => setUpdateRequested(false));
      if (!live) return stop();
      unlisten = stop;
      try {
        await invoke("open_update_window", { manual: false });
      } catch (error) {
        console.error("Could not open software update:", error);
        if (live) setUpdateRequested(false);
      }
    })();
    return () => {
      live = false;
      unlisten?.();
    };
  }, [mayNudge]);

  const pickFiles = async () => {
    if (files.length > 0 || converting) return;
    try {
      const chosen = await host().openFilesDialog({});
      if (!chosen?.length) return;
      readHeadersEarly(chosen);
      const loaded = await pathsToFiles(chosen, memoryMB.current, { readWithinLimit: readFileWithinMemoryLimit });
      // Files that arrived while the dialog was open (a drop, another launch) stay.
      if (filesRef.current.length === 0) intake(loaded, chosen);
    } catch (error) {
      console.error("Error handling file selection:", error);
    }
  };

  const cancel = async () => {
    if (!sessionRef.current || stopping) return;
    cancelledInputs.current = inputsKey;
    setStopping(true);
    try {
      await sessionRef.current.cancel();
    } catch (error) {
      appendLog(`Could not stop conversion: ${errorText(error)}`);
    }
  };

  /** Runs an action that leaves a file whose crop was just changed, after asking where the crop goes. */
  const scopeToAsk = () => files.length > 1 && !pendingScopeResolved.current && pendingCropScope && cropsRef.current.has(pendingCropScope) ? pendingCropScope : null;
  const resolvingCropScope = (action: () => void) => {
    const file = scopeToAsk();
    if (file) setScopeQuestion({ file, action });
    else action();
  };

  const answerCropScope = (answer: CropScopeAnswer) => {
    const question = scopeQuestion;
    setScopeQuestion(null);
    if (!question || answer === "keep-editing") return;
    if (answer === "apply-to-batch") setCrops((map) => applyCropToBatch(files, map, map.get(question.file)!, format));
    pendingScopeResolved.current = true;
    setPendingCropScope(null);
    question.action();
  };

  const changeCrop = (crop: CropRect | null) => {
    if (!current) return;
    setCrops((map) => {
      const next = new Map(map);
      if (crop) next.set(current, crop);
      else next.delete(current);
      return next;
    });
    setSettingsChanged(true);
    if (files.length > 1) {
      setPendingCropScope(current);
      pendingScopeResolved.current = false;
    }
  };

  const changeTrim = (report: TrimReport | null) => {
    if (!canTrim) return;
    setTrim(report ? { start: report.start, end: report.end } : null);
    setSettingsChanged(true);
  };

  const openPanel = (which: "crop" | "trim") => {
    if (!current) return;
    // The preview plays large audio and video from disk, so its editor needs no copy in memory.
    const fromDisk = portableShown && (portableKind === "video" || portableKind === "audio") && extensionOf(current.name) !== "gif";
    if ((current.pathBacked || current.size > memoryLimit) && !fromDisk) {
      const size = formatFileSize(memoryLimit);
      return setNotice(
        which === "crop"
          ? t("Cropping is disabled for files larger than {formatFileSize} to prevent memory issues.", { formatFileSize: size })
          : t("Trimming is disabled for files larger than {formatFileSize} to prevent memory issues.", { formatFileSize: size }),
      );
    }
    resolvingCropScope(() => {
      if (portableShown) setPreviewMode((m) => (m === which ? null : which));
      else setPanel(which);
    });
  };

  const selectFile = (index: number) => resolvingCropScope(() => {
    setPreviewIndex(index);
    setPreviewMode(null);
  });

  const start = async ({ skipToolCheck = false }: { skipToolCheck?: boolean } = {}) => {
    if (converting || sessionRef.current) return;
    const askScope = scopeToAsk();
    if (askScope) {
      setScopeQuestion({ file: askScope, action: () => void startRef.current({ skipToolCheck }) });
      return;
    }
    if (files.length === 0) return setNotice(t("Please select files first."));
    if (!format) return setNotice(t("Please select an output format and then click convert"));
    if (!convertible) return setNotice(t("No output format is compatible with all selected files."));
    setNotice(null);
    // What the save-location step reads goes out beside the tool check; its
    // dialog still opens only after the check let the start go on.
    const saveReads = readSaveChoice();
    if (!skipToolCheck) {
      // Without an answer about the tools the conversion itself finds out.
      const lacking = await missingToolsFor(inputs, format).catch((error) => {
        console.error("Could not check the conversion's tools:", errorText(error));
        return [];
      });
      if (lacking.length > 0) return setToolPrompt({ tools: lacking, label: conversionLabel(inputs, format) });
    }
    const location = await chooseSaveLocationFirst(files, format, saveState.current, memoryMB.current * 1048576, appendLog, saveReads);
    if (location === "cancelled") return;
    const large = files.filter((f) => f.size > HUGE_FILE);
    if (large.length) {
      appendLog(`⚠️ Converting large files (${large.map((f) => `${f.name} ${formatFileSize(f.size)}`).join(", ")}) - this may take some time. Leave the app running and it will continue in the background.`);
    }
    // The whole reset in one render: each render of the view is main-thread
    // time the first tool start would otherwise wait for.
    setConverting(true);
    setPreviewMode(null);
    setSettingsChanged(false);
    clearResults();
    setProgress(0);
    setSaved(false);
    // The preview's own conversion session ends before the real one starts.
    await previewRef.current?.stop().catch(() => {});
    const settingsArgs = await settledArgs(defaultsKeyOf({ inputFormat: firstInput, inputFormats: inputs, outputFormat: format, fileType }));
    // A settling meanwhile may have marked the settings changed; this run uses them.
    setSettingsChanged(false);
    // Read while the session opens (it never fails): one round trip less before the first file.
    const concurrencyRead = preference("max_concurrent_tasks");
    let session: ConversionSession;
    try {
      session = await beginConversionSession(true);
    } catch (error) {
      setConverting(false);
      appendLog(errorText(error));
      return;
    }
    sessionRef.current = session;
    const logStart = windowLog.size;
    const concurrency = await concurrencyRead;
    if (paths.length) {
      appendLog("=== Converting files from original paths: ===");
      paths.forEach((p, i) => appendLog(`${files[i]?.name ?? "(unknown)"} - Original path: ${p}`));
    }
    const batch = dedupeFileNames(files);
    const mixed = inputs.length > 1;
    const runArgs = canTrim && trim ? writeTrimEdit(settingsArgs, trim) : settingsArgs;
    const runCrops = new Map(cropsRef.current);
    let finished = 0;
    // Files still converting, each followed through its own FFmpeg output.
    const running = new Map<number, RunProgress>();
    const startedAt = Date.now();
    const reportProgress = () => {
      const fraction = batchFraction(batch.length, finished, [...running.values()].map((r) => r.fraction));
      progressStore.current!.set(fraction * 100, secondsLeft(fraction, Date.now() - startedAt));
    };
    let failedMessage = false;
    let showOutcome = () => {};
    let toolMissing = false;
    let kept = false;
    let saveFailed = false;
    const bundleFolders: string[] = [];
    // Each file's headers are read while the files before it convert.
    const sourceOf = (index: number) => batch[index]!.originalPath ?? paths[index] ?? null;
    const ahead = prepareBatchSources(
      batch.map((file, index) => ({ name: file.name, path: sourceOf(index), format })),
      batchGroupSize(concurrency, batch.length),
    );
    try {
      const outputs = await runBatch(batch, {
        concurrency,
        worker: async (file, index, free) => {
          ahead.reached(index);
          const name = file.name;
          const source = sourceOf(index);
          const target = location.target;
          if (!target) kept = true;
          try {
            const args = buildFileArgs(file, format, {
              extraArgs: runArgs,
              crop: cropAllowed(file.name, format) ? runCrops.get(files[index] ?? file) ?? null : null,
              isMixedBatch: mixed,
              includeSubtitleTimestamps: includeTimestamps,
              defaultArgsFor: scenarioDefaults,
            });
            const run = followConversion(args);
            running.set(index, run);
            const result = await convertOne({
              file,
              selectedFormat: format,
              args,
              local: true,
              originalFilePath: source,
              onLog: (line: unknown) => {
                const text = runLogText(line);
                if (session.cancelled || text === null) return;
                appendLog(`[${name}] ${text}`);
                if (run.line(text) !== null) reportProgress();
              },
            });
            // Converted: the next file's conversion starts while this one is saved.
            free();
            finished++;
            running.delete(index);
            reportProgress();
            if (result.kind === "bundle") {
              // One result: the document with its pictures, saved as a set.
              const download = result.output;
              const staged = resultFiles.current!.hold(download.artifacts);
              if (target) {
                try {
                  bundleFolders.push((await saveBundleToTarget(download, target, appendLog)).destinationDirectory);
                  void resultFiles.current!.release(staged);
                } catch (error) {
                  if (session.cancelled || isCancellation(error)) throw error;
                  appendLog(`Could not auto-save all converted files: ${describeError(error)}`);
                  saveFailed = true;
                }
              }
              const count = download.artifacts.length;
              if (format !== "pdf") appendLog(`[${name}] Conversion completed successfully - generated ${count} output file${count === 1 ? "" : "s"}`);
              return download;
            }
            let list = result.kind === "multiple" ? (result.output as ConversionOutput[]) : [result.output as ConversionOutput];
            const staged = resultFiles.current!.hold(list);
            if (target) {
              // A failed save keeps the temporary results for the Save button;
              // saved ones have no use for their temporary files.
              try {
                list = (await saveConversionOutputs(list, target, appendLog)) as ConversionOutput[];
                // Removed beside what follows: nothing waits for the copy that is no longer needed.
                void resultFiles.current!.release(staged);
              } catch (error) {
                if (session.cancelled || isCancellation(error)) throw error;
                appendLog(`Could not auto-save all converted files: ${describeError(error)}`);
                saveFailed = true;
              }
            }
            if (format !== "pdf") {
              appendLog(`[${name}] Conversion completed successfully${list.length > 1 ? ` - generated ${list.length} files` : ""}`);
            }
            return list;
          } catch (error) {
            if (running.delete(index)) {
              finished++;
              reportProgress();
            }
            if (session.cancelled || isCancellation(error)) throw error;
            appendLog(`[${name}] Error: ${errorText(error)}`);
            const missing = parseMissingTool(errorText(error));
            if (missing) {
              toolMissing = true;
              if (missing.tool) setToolPrompt((shown) => shown ?? { tools: [missing.tool!], label: conversionLabel(inputs, format) });
              else setUnnamedToolMissing(true);
            }
            return null;
          }
        },
      });
      // What changed while it ran is not what these results were made with.
      const now = latest.current;
      const changed = now.format !== format || now.includeTimestamps !== includeTimestamps || JSON.stringify(now.extraArgs) !== JSON.stringify(settingsArgs);
      const allSaved = outputs.length > 0 && !kept && !saveFailed;
      // Shown with the idle button once the session is finished: one render, not two.
      showOutcome = () => {
        setResults(outputs);
        if (outputs.length > 0) {
          if (changed) setSettingsChanged(true);
          showJustFinished();
        }
        if (allSaved) setSaved(true);
      };
      if (bundleFolders.length === 1) saveState.current.lastSaveFolder = bundleFolders[0]!;
      if (allSaved) saveState.current.saved = true;
      if (outputs.length < batch.length && !toolMissing) failedMessage = true;
    } catch (error) {
      if (isCancellation(error) || session.cancelled) {
        setProgress(0);
        appendLog("Conversion cancelled");
      } else appendLog(`Batch conversion error: ${errorText(error)}`);
      clearResults();
    } finally {
      ahead.stop();
      try {
        await session.finish();
      } catch (error) {
        appendLog(errorText(error));
      }
      sessionRef.current = null;
      showOutcome();
      setConverting(false);
      setStopping(false);
    }
    if (failedMessage) {
      const cmdError = extractToolError(windowLog.text(logStart));
      setNotice(cmdError ? t("Conversion failed:\n\n{cmdError}\n\nCheck the log for full details.", { cmdError }) : t("Some files failed to convert. Check the log for details."));
    }
    else if (saveFailed) setNotice(t("Conversion succeeded, but some files could not be saved. Use Save to choose another folder."));
  };

  const startRef = useRef(start);
  startRef.current = start;
  useEffect(() => {
    if (!restart || converting) return;
    setRestart(null);
    void startRef.current(restart);
  }, [restart, converting]);

  const promptResolved = (outcome: PromptOutcome) => {
    setToolPrompt(null);
    if (outcome !== "cancelled") setRestart({ skipToolCheck: outcome === "skipped" });
  };

  const save = async () => {
    const outcome = await saveResults(results, saveState.current, appendLog);
    if (outcome.saved) {
      setSaved(true);
      // Saved: Save is done with, so the temporary copies can go.
      void resultFiles.current!.releaseAll();
    }
    if (outcome.message) setNotice(t(outcome.message));
  };

  const openFolder = async () => {
    const failure = await revealSaved(saveState.current, appendLog);
    if (failure) setNotice(t(failure));
  };

  const runArgsNow = canTrim && trim ? writeTrimEdit(extraArgs, trim) : extraArgs;
  const previewFileArgs = current
    ? buildFileArgs(current, format, {
        extraArgs: runArgsNow,
        crop: cropAllowed(current.name, format) ? currentCrop : null,
        isMixedBatch: inputs.length > 1,
        includeSubtitleTimestamps: includeTimestamps,
        defaultArgsFor: scenarioDefaults,
      })
    : [];
  const finalItem = results.length === files.length && !settingsChanged && !saved ? results[shownIndex] : null;
  const finalOutput = Array.isArray(finalItem) ? ((finalItem as ConversionOutput[]).find((o) => o.tempFilePath || o.url) as PreviewOutput | undefined) ?? null : null;

  const removeFile = (index: number) =>
    intake(
      files.filter((_, i) => i !== index),
      paths.length ? paths.filter((_, i) => i !== index) : null,
    );

  return (
    <main className="flex min-h-screen gap-4 bg-base-100 p-4 text-base-content" data-view="converter" data-portable-preview={portableShown ? "true" : undefined}>
      <section className="flex w-1/3 min-w-0 flex-col gap-2" aria-label={t("Input files")}>
        <FileList
          files={files}
          disabled={converting}
          onPick={() => void pickFiles()}
          onPageDrop={(dropped) => intake(dropped, null)}
          onRemoveFile={removeFile}
          onRemoveAll={() => intake([], null)}
        />
        {files.length > 0 && (canCrop || canTrim) && (
          <div className="flex gap-2">
            {canCrop && (
              <button type="button" className="btn btn-sm" disabled={converting} onClick={() => openPanel("crop")} data-testid="crop-button">
                {currentCrop ? `${t("Crop")} ✓` : t("Crop")}
              </button>
            )}
            {canTrim && (
              <button type="button" className="btn btn-sm" disabled={converting} onClick={() => openPanel("trim")} data-testid="trim-button">
                {trim ? `${t("Trim")} ✓` : t("Trim")}
              </button>
            )}
          </div>
        )}
        {files.length > 1 && (
          <button
            type="button"
            className="btn btn-sm h-auto min-h-8 py-1 leading-tight"
            disabled={!format || converting}
            aria-pressed={compareMode}
            onClick={() => resolvingCropScope(() => setCompareMode((c) => !c))}
            data-testid="compare"
          >
            {t("Compare previews")}
          </button>
        )}
        {portableShown && <div className="converter-input min-w-0" data-testid="converter-input" />}
        <BatchProgress store={progressStore.current} converting={converting} />
      </section>

      <section className="flex w-1/3 min-w-0 flex-col gap-2">
        <div className="flex items-center gap-2">
          <div className="flex flex-1 flex-col">
            <ConvertButton
              converting={converting}
              stopping={stopping}
              disabled={files.length > 0 && !convertible}
              onConvert={() => void start()}
              onCancel={() => void cancel()}
            />
          </div>
          {justFinished && (
            <span className="text-xl text-success" role="img" aria-label={t("Done")} data-testid="just-finished">
              ✓
            </span>
          )}
        </div>
        {notice && (
          <p role="alert" className="text-sm text-error" data-testid="notice">
            {notice}
          </p>
        )}
        {portableShown && <div className="converter-native-controls min-w-0" data-testid="converter-native-controls" />}
        <LogLine store={windowLog} onOpen={() => void logWindow.open(t("Log"))} />
        {scenarioNotices.length > 0 && (
          <ul className="flex flex-col gap-1 text-xs opacity-80" data-testid="scenario-notices">
            {scenarioNotices.map((message) => (
              <li key={message}>{t(message)}</li>
            ))}
          </ul>
        )}
        {logWindow.error && (
          <p role="alert" className="text-xs text-error" data-testid="log-open-error">
            {t("Couldn’t open log.")}
          </p>
        )}
        {files.length === 1 && files[0]!.size > HUGE_FILE && (
          <p className="text-xs text-warning" data-testid="large-file-note">
            {t("Large file ({formatFileSize}) - Conversion may take some time. After clicking {text}, leave the app running and it will continue in the background.", {
              formatFileSize: formatFileSize(files[0]!.size),
              text: t("Convert"),
            })}
          </p>
        )}
        {setupOpen && <ToolSetupOpener firstRun={setupOpen.firstRun} autoInstall={false} onClose={() => setSetupOpen(null)} />}
      </section>

      <section className="flex w-1/3 min-w-0 flex-col gap-2">
        {files.length > 0 && groups.length === 0 && <p className="text-sm">{t("No output format is compatible with all selected files.")}</p>}
        <div className="form-control">
          <div className="flex items-center justify-between gap-2">
            <span className="label-text">{t("Output format")}</span>
            <span ref={setSettingsHost} className="flex" data-testid="settings-button-host" />
          </div>
          <FormatPicker
            groups={groups}
            unrankedGroups={unrankedGroups}
            value={format}
            mixed={inputs.length > 1}
            disabled={converting}
            onPick={(picked) => {
              setFormatChoice(pickedFormat(picked, inputs));
              clearResults();
              saveState.current.lastSaveFolder = null;
              saveState.current.lastSavedFile = null;
            }}
          />
        </div>
        <div className="flex flex-col gap-2" data-testid="settings" aria-label={t("Settings")}>
          <QualitySettings
            fileType={fileType}
            settingsButtonHost={settingsHost}
            sourceSize={files.length === 1 && sourceSize?.file === files[0] ? sourceSize.size : null}
            isPortrait={portrait}
            inputFormat={firstInput}
            inputFormats={inputs}
            outputFormat={format}
            fileCount={files.length}
            sourcePaths={paths}
            // The crops go to each file's own arguments at the start (buildFileArgs), so the
            // settings are not given one as well: that would crop twice.
            trimSettings={canTrim && trim ? { start: trim.start, duration: trim.end - trim.start } : null}
            externalEdit={externalEdit}
            onUpdate={reportArgs}
            onSettled={reportSettled}
            onSettingsChange={onSettingsChange}
            onOpenToolSetup={openToolSetup}
            disabled={converting}
          />
        </div>
        {inputs.some(isSubtitleFormat) && isSubtitleDocumentTarget(format) && (
          <label className="label cursor-pointer justify-start gap-2">
            <input
              type="checkbox"
              className="checkbox checkbox-sm"
              data-testid="subtitle-timestamps"
              checked={includeTimestamps}
              disabled={converting}
              onChange={(e) => {
                setIncludeTimestamps(e.target.checked);
                clearResults();
              }}
            />
            <span className="label-text">{t("Include timestamps")}</span>
          </label>
        )}
        {files.length === 1 && !portableShown && (
          <OutputPreview
            format={format}
            files={files}
            fileType={settingsCategory(inputs[0] ?? "", format)}
            cropSettings={currentCrop}
            maxPreviewSize={memoryLimit}
            sourceUrl={sourceUrl}
            convertedPreviewUrl={liveSvg.url}
            convertedPreviewSvg={liveSvg.svgText}
            convertedPreviewError={liveSvg.error}
            isConvertedPreviewLoading={liveSvg.loading}
          />
        )}
        {results.length > 0 && !settingsChanged && (
          <div className="flex flex-wrap gap-2" data-testid="results">
            <ul className="w-full text-sm" data-testid="result-list">
              {results.map((result, i) => (
                <li key={`${resultName(result)}-${i}`} className="truncate" title={resultName(result)}>
                  {resultName(result)}
                </li>
              ))}
            </ul>
            <button type="button" className={saveButtonClass(saved)} disabled={saved} onClick={save} data-testid="save">
              {saved ? t("Saved") : t("Save")}
            </button>
            {saved && saveState.current.lastSaveFolder && (
              <button type="button" className="btn" onClick={openFolder}>
                {t("Open folder")}
              </button>
            )}
          </div>
        )}
      </section>
      {toolPrompt && <ToolInstallPrompt tools={toolPrompt.tools} conversionLabel={toolPrompt.label} onResolved={promptResolved} />}
      {unnamedToolMissing && !toolPrompt && <MissingToolDialog onClose={() => setUnnamedToolMissing(false)} />}
      {panel && current && sourceUrl && (
        <div className="modal modal-open" data-testid="edit-dialog">
          <div role="dialog" aria-modal="true" aria-labelledby="edit-dialog-title" className="modal-box flex h-[90vh] w-[95vw] max-w-none flex-col">
            <h2 id="edit-dialog-title" className="mb-2 text-lg font-bold">
              {panel === "crop"
                ? t("Crop {value}", { value: isVideoFormat(extensionOf(current.name)) ? t("Video") : t("Image") })
                : t("Trim {value}", { value: isVideoFormat(extensionOf(current.name)) ? t("Video") : t("Audio") })}
            </h2>
            {panel === "crop" ? (
              <CropPanel
                src={sourceUrl}
                name={current.name}
                type={isVideoFormat(extensionOf(current.name)) ? "video" : "image"}
                initialCrop={currentCrop}
                onCropChange={changeCrop}
                onClose={() => setPanel(null)}
              />
            ) : (
              <TrimPanel
                src={sourceUrl}
                type={isVideoFormat(extensionOf(current.name)) ? "video" : "audio"}
                initialTrim={trim ? { start: trim.start, end: trim.end } : null}
                onTrimChange={changeTrim}
                onClose={() => setPanel(null)}
              />
            )}
          </div>
        </div>
      )}
      {portableShown && current && (
        <PortablePreview
          ref={previewRef}
          file={current}
          path={current.originalPath ?? paths[shownIndex] ?? null}
          format={format}
          args={previewFileArgs}
          mode={previewMode}
          enabled={!converting && !!format}
          canCrop={canCrop}
          canTrim={canTrim}
          canAdjustCompression={!!format && isCompressible(format)}
          onMode={(mode) => resolvingCropScope(() => setPreviewMode(mode))}
          onCrop={changeCrop}
          onTrim={(edit) => {
            if (!canTrim) return;
            setTrim(edit);
            setSettingsChanged(true);
          }}
          onArgs={(next, base) => {
            setExternalEdit({ id: crypto.randomUUID(), args: mergeArgs(base, next) });
            setSettingsChanged(true);
          }}
          sharedArgs={extraArgs}
          crop={currentCrop}
          finalOutput={finalOutput}
          index={shownIndex}
          paths={paths}
          onRemove={removeFile}
          onBack={() => resolvingCropScope(() => setCompareMode(false))}
          onSelect={selectFile}
          onSourceSize={(file, size) =>
            // The same size again (the picture loaded anew) changes nothing to render.
            setSourceSize((known) => (known?.file === file && known.size.width === size.width && known.size.height === size.height ? known : { file, size }))
          }
        />
      )}
      {checkingTools && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-base-100/80" role="status" aria-live="polite" data-testid="tool-check-overlay">
          <div className="flex flex-col items-center gap-2 text-center">
            <span className="loading loading-spinner loading-lg" aria-hidden="true" />
            <p className="font-semibold">{t("Checking local tools...")}</p>
            <p className="text-sm opacity-70">{t("Verifying your system's conversion tools...")}</p>
          </div>
        </div>
      )}
      {scopeQuestion && <CropScopeDialog filename={scopeQuestion.file.name} onAnswer={answerCropScope} />}
    </main>
  );
}
