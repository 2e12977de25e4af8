// The tool-setup wizard: the kinds of files to convert, the tools that
// needs, the install and its progress, manual installs and located tools,
// and on a first run the window size. Tools and install state come only
// through the tools hook.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { errorText, invoke } from "../bridge";
import { openUrl } from "../bridge/opener";
import { TOOL_IDS } from "../catalogue/toolRequirements";
import { useLanguage } from "../i18n/LanguageProvider";
import { CloseButton } from "../components/CloseButton";
import { LanguageSelector } from "../i18n/LanguageSelector";
import { textKey } from "../i18n/translate";
import { ToolProgressLine } from "../tools/ToolProgressLine";
import { ACTIVE_PHASES } from "../tools/toolLabels";
import { formatDownloadSize } from "../tools/tools";
import { useToolLabels } from "../tools/useToolLabels";
import { useToolOverview } from "../tools/useToolOverview";
import { FormatsPopover } from "./FormatsPopover";
import { LinuxToolInstall } from "./LinuxToolInstall";
import { locateTool } from "./locate";
import {
  CATEGORY_IDS,
  categoryFormats,
  FILE_CATEGORIES,
  initialCategories,
  initialUpdates,
  offersToolUpdate,
  planToolSetup,
  primaryButtonLabel,
  TOOL_TEXTS,
  welcomeState,
} from "./plan";
import { WindowSizeStep } from "./WindowSizeStep";

export type SetupStep = "welcome" | "choices" | "manual" | "locate" | "progress" | "complete";

export interface ToolSetupProps {
  onClose: () => void;
  onComplete?: (closeApp?: boolean) => void;
  firstRun?: boolean;
  autoInstall?: boolean;
  startComplete?: boolean;
  /** Fills its own window; otherwise a modal dialog over another window, with a close button. */
  standalone?: boolean;
}

const FOCUSABLE = "button, input, select, summary, a[href], video[controls]";
const LOCATE_FAILED = textKey("Couldn't use this tool. Choose a working executable and try again.");
const WELCOME_BUTTONS = { retry: textKey("Try again"), choose: textKey("Choose tools"), continue: textKey("Continue"), setup: textKey("Set up") };

export function ToolSetup({
  onClose,
  onComplete = onClose,
  firstRun = false,
  autoInstall = false,
  startComplete = false,
  standalone = false,
}: ToolSetupProps) {
  const { t, locale } = useLanguage();
  const label = useToolLabels();
  const tools = useToolOverview();
  const { overview, loading, error, installing, progress, finished, checkingTools } = tools;
  const [step, setStep] = useState<SetupStep>(startComplete ? "complete" : firstRun && !autoInstall ? "welcome" : "choices");
  const [selected, setSelected] = useState<Set<string> | null>(null);
  const [updates, setUpdates] = useState<Set<string>>(new Set());
  const [locating, setLocating] = useState<string | null>(null);
  const [locateError, setLocateError] = useState("");
  const [actionError, setActionError] = useState("");
  const [manualTools, setManualTools] = useState<string[] | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const autoStarted = useRef(false);
  const sheet = useRef<HTMLDivElement>(null);

  const plan = useMemo(() => planToolSetup(selected ?? [], overview, updates), [selected, overview, updates]);
  const formats = useMemo(() => categoryFormats(overview?.platform ?? ""), [overview?.platform]);
  const busy = loading || installing || locating !== null;
  const failures = finished?.failed ?? overview?.install?.failed ?? [];
  const allSet = finished !== null && !busy && !error && failures.length === 0 && plan.missing.length === 0 && plan.queued.length === 0;
  const number = useMemo(() => new Intl.NumberFormat(locale), [locale]);
  const name = (id: string) => plan.byId[id]?.name || label(id).program;

  // The first overview decides the selection, once.
  useEffect(() => {
    if (!overview || selected !== null) return;
    setSelected(new Set(initialCategories(overview, autoInstall)));
    setUpdates(new Set(initialUpdates(overview, autoInstall)));
  }, [overview, selected, autoInstall]);

  const startInstall = useCallback(
    (queued: string[]) => {
      setActionError("");
      setStep("progress");
      tools.install(queued).catch((e) => setActionError(errorText(e)));
    },
    [tools],
  );

  const primary = () => {
    if (busy || selected === null || !overview || error || plan.blocked.length > 0) return;
    if (plan.queued.length === 0) {
      if (firstRun) setStep("complete");
      else onComplete(false);
      return;
    }
    startInstall(plan.queued);
  };

  // An automatic install is decided once, when the selection and a clean overview first exist.
  useEffect(() => {
    if (!autoInstall || autoStarted.current || selected === null || loading || error) return;
    autoStarted.current = true;
    if (!installing && plan.queued.length > 0) startInstall(plan.queued);
  }, [autoInstall, selected, loading, error, installing, plan.queued, startInstall]);

  useEffect(() => {
    if (installing) setStep("progress");
  }, [installing]);
  useEffect(() => {
    if (failures.length > 0) setDetailsOpen(true);
  }, [failures.length]);
  useEffect(() => {
    if (!allSet || step !== "progress") return;
    if (firstRun) setStep("complete");
    else onClose();
  }, [allSet, step, firstRun, onClose]);

  // The sheet takes the focus at each step; the earlier focus comes back when the wizard goes.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => before?.focus?.();
  }, []);
  useEffect(() => {
    sheet.current?.focus();
  }, [step]);

  const backToWelcome = () => {
    setSelected(overview ? new Set(CATEGORY_IDS) : null);
    setUpdates(new Set());
    setStep("welcome");
  };
  const refreshForced = () => tools.refresh(true).catch(() => {});
  const cancelInstall = () => tools.cancel().catch((e) => setActionError(errorText(e)));

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      if ((event.target as HTMLElement).tagName === "SELECT") return;
      event.preventDefault();
      if (step === "progress") {
        if (installing) void cancelInstall();
      } else if (step === "locate" || step === "manual") {
        if (!busy) setStep("choices");
      } else if (step === "choices" && firstRun && !autoInstall) backToWelcome();
      else onClose();
      return;
    }
    if (event.key !== "Tab" || !sheet.current) return;
    const items = [...sheet.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (e) => !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0 && !e.closest("[hidden]"),
    );
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 || at < 0 ? 0 : at + 1;
    event.preventDefault();
    items[next].focus();
  };

  const locate = async (id: string) => {
    setLocating(id);
    setLocateError("");
    try {
      const found = await locateTool(id, t("Locate {tool}…", { tool: name(id) }), plan.byId[id]?.detected?.path);
      if (found) {
        const fresh = await tools.refresh(true);
        if (!fresh.tools.find((tool) => tool.id === id)?.installed) throw new Error("still missing");
      }
    } catch {
      setLocateError(t(LOCATE_FAILED));
    } finally {
      setLocating(null);
    }
  };

  const toggle = (set: Set<string> | null, id: string) => {
    const next = new Set(set ?? []);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  };

  const button = primaryButtonLabel({ plan, firstRun, installing, failures });
  const languageAndLinks = (extra?: ReactNode) => (
    <footer className="mt-auto flex flex-wrap items-center gap-3 text-sm">
      {extra}
      <LanguageSelector inDialog />
    </footer>
  );

  let content: ReactNode;
  if (step === "welcome") {
    const welcome = welcomeState({ loading, error, plan, ready: !!overview && selected !== null });
    const text = WELCOME_BUTTONS[welcome.button];
    content = (
      <div className="flex flex-1 flex-col items-center gap-4 text-center">
        <img src="/favicon.ico" width={96} height={96} alt="" />
        <h1 className="text-2xl font-semibold">{t("Welcome to Morvane")}</h1>
        <p className="text-sm" data-testid="welcome-status">
          {t(welcome.status)}
        </p>
        <button
          type="button"
          className="btn btn-primary"
          data-testid="welcome-button"
          disabled={busy || (!error && (!overview || selected === null))}
          onClick={() => (welcome.button === "retry" ? void refreshForced() : welcome.button === "choose" ? setStep("choices") : primary())}
        >
          {t(text)} →
        </button>
        {languageAndLinks(
          <button type="button" className="link" onClick={() => setStep("choices")}>
            {t("Advanced setup")}
          </button>,
        )}
      </div>
    );
  } else if (step === "choices") {
    const updatable = (overview?.tools ?? []).filter(offersToolUpdate);
    const anyManaged = updatable.some((tool) => tool.detected?.source === "managed");
    const runningQueue = overview?.install?.running ? overview.install.queue : [];
    const detailTools = TOOL_IDS.filter(
      (id) => plan.available.includes(id) || plan.missing.includes(id) || runningQueue.includes(id) || offersToolUpdate(plan.byId[id]),
    );
    const categories = [...FILE_CATEGORIES].sort((a, b) => Number(plan.states[a.id].supported) - Number(plan.states[b.id].supported));
    const pending = checkingTools.filter((id) => (TOOL_IDS as readonly string[]).includes(id)).map((id) => label(id).program);
    content = (
      <div className="flex flex-1 flex-col gap-3">
        <header className="flex items-center gap-2">
          {firstRun && !autoInstall && (
            <button type="button" className="btn btn-ghost btn-sm" aria-label={t("Back")} onClick={backToWelcome}>
              ←
            </button>
          )}
          <h1 className="text-lg font-semibold">{t("Choose the files you need to convert")}</h1>
        </header>
        {loading && (
          <p className="flex items-center gap-2 text-sm" role="status">
            <span className="loading loading-spinner loading-xs" aria-hidden="true" />
            {pending.length ? t("Checking {tools}…", { tools: pending.join(", ") }) : t("Checking installed tools...")}
          </p>
        )}
        {error && (
          <p className="text-sm text-error" role="alert">
            {t("Couldn't check installed tools.")}{" "}
            <button type="button" className="link" disabled={loading} onClick={() => void refreshForced()}>
              {t("Try again")}
            </button>
          </p>
        )}
        {overview?.bundleError && (plan.missing.length > 0 || plan.queued.length > 0) && (
          <p className="text-sm text-error" role="alert" data-testid="catalogue-error">
            {t("Couldn't download tools. Try again or locate installed tools.")}{" "}
            <button type="button" className="link" disabled={busy} onClick={() => void refreshForced()}>
              {t("Try again")}
            </button>
          </p>
        )}
        {updatable.length > 0 && (
          <section className="flex flex-col gap-1">
            <h2 className="font-medium">{anyManaged ? t("Downloads available") : t("Updates available")}</h2>
            {updatable.map((tool) => {
              const managed = tool.detected?.source === "managed";
              return (
                <label key={tool.id} className="flex items-center gap-2 text-sm">
                  <input
                    type="checkbox"
                    className="checkbox checkbox-sm"
                    checked={updates.has(tool.id)}
                    disabled={busy || !!error}
                    aria-label={managed ? undefined : t("Update {tool}", { tool: name(tool.id) })}
                    onChange={() => setUpdates((u) => toggle(u, tool.id))}
                  />
                  <span>{managed ? t("Download {tool}", { tool: name(tool.id) }) : name(tool.id)}</span>
                  <span className="opacity-70">{tool.bundleVersion}</span>
                </label>
              );
            })}
          </section>
        )}
        <div role="group" aria-label={t("File types")} className="flex flex-col gap-1" data-testid="file-types">
          {categories.map((category) => {
            const state = plan.states[category.id];
            return (
              <div key={category.id} className="flex items-center justify-between gap-2">
                <label className="flex items-center gap-2" title={state.supported ? t("Already supported") : undefined}>
                  <input
                    type="checkbox"
                    className="checkbox checkbox-sm"
                    data-testid={`category-${category.id}`}
                    checked={state.supported || state.checked}
                    disabled={state.supported || busy || !overview || !!error}
                    onChange={() => setSelected((s) => toggle(s, category.id))}
                  />
                  <span>{t(category.title)}</span>
                  {state.supported && <span className="text-xs opacity-70">{t("Already available")}</span>}
                </label>
                <FormatsPopover formats={formats[category.id]} category={category.id} />
              </div>
            );
          })}
        </div>
        <details open={detailsOpen} onToggle={(e) => setDetailsOpen((e.target as HTMLDetailsElement).open)}>
          <summary className="cursor-pointer text-sm">{t("Installation details")}</summary>
          {detailTools.length === 0 ? (
            <p className="text-sm">{t("No download needed")}</p>
          ) : (
            <ul className="flex flex-col gap-2 py-2" data-testid="details-list">
              {detailTools.map((id) => {
                const row = plan.byId[id];
                const size = formatDownloadSize(row?.downloadSize);
                const status = plan.queued.includes(id)
                  ? `${t("To download")}${size ? ` · ${size}` : ""}`
                  : row?.installed
                    ? t("Already available")
                    : t("Needs manual install");
                return (
                  <li key={id} className="flex flex-col gap-1 text-sm">
                    <div className="flex justify-between gap-2">
                      <span>
                        <strong>{name(id)}</strong> <span className="opacity-70">{t(TOOL_TEXTS[id].description)}</span>
                      </span>
                      <span>{status}</span>
                    </div>
                    {row?.notes && <p className="whitespace-pre-line text-xs opacity-80">{row.notes}</p>}
                    <ToolProgressLine progress={progress[id]} />
                  </li>
                );
              })}
            </ul>
          )}
        </details>
        {plan.blocked.length > 0 && !overview?.bundleError && <p className="text-sm">{t("Some tools need to be installed manually.")}</p>}
        {actionError && (
          <p className="text-sm text-error" role="alert">
            {actionError}
          </p>
        )}
        {failures.length > 0 && !installing && <p className="text-sm text-error">{t("Couldn't download tools. Try again or locate installed tools.")}</p>}
        {allSet && <p className="text-sm text-success">{t("All set! {count} conversions are ready.", { count: number.format(plan.baseline) })}</p>}
        <div className="flex items-center justify-between gap-2">
          <span className="text-sm" data-testid="conversion-total">
            {overview ? t("{count} conversions", { count: number.format(plan.total) }) : "—"}
          </span>
          <button
            type="button"
            className="btn btn-primary"
            data-testid="primary"
            disabled={busy || !overview || !!error || plan.blocked.length > 0}
            onClick={primary}
          >
            {t(button.label)}
            {button.arrow ? " →" : ""}
          </button>
        </div>
        {languageAndLinks(
          <>
            <button
              type="button"
              className="link"
              onClick={() => {
                setLocateError("");
                setStep("locate");
              }}
            >
              {t("Locate installed tools…")}
            </button>
            {plan.missing.length > 0 && (
              <button
                type="button"
                className="link"
                onClick={() => {
                  setManualTools(null);
                  setStep("manual");
                }}
              >
                {t("Install manually…")}
              </button>
            )}
            {overview?.sourcesUrl && (
              <button type="button" className="link" onClick={() => void openUrl(overview.sourcesUrl!).catch((e) => setActionError(errorText(e)))}>
                {t("Source and licenses")}
              </button>
            )}
          </>,
        )}
      </div>
    );
  } else if (step === "manual") {
    const wanted = (manualTools ?? plan.missing).filter((id) => !plan.byId[id]?.installed);
    content = (
      <div className="flex flex-1 flex-col gap-3">
        <h1 className="text-lg font-semibold">{t("Install tools on Linux")}</h1>
        <LinuxToolInstall tools={wanted} busy={busy} onCheck={() => tools.refresh(true)} />
        <div className="flex gap-2">
          <button type="button" className="btn btn-sm" disabled={busy} onClick={() => setStep("choices")}>
            {t("Back to choices")}
          </button>
          <button
            type="button"
            className="btn btn-sm"
            disabled={busy}
            onClick={() => {
              setLocateError("");
              setStep("locate");
            }}
          >
            {t("Locate installed tools…")}
          </button>
        </div>
      </div>
    );
  } else if (step === "locate") {
    content = (
      <div className="flex flex-1 flex-col gap-3">
        <h1 className="text-lg font-semibold">{t("Locate installed tools")}</h1>
        <ul className="flex flex-col gap-2" data-testid="locate-list">
          {TOOL_IDS.map((id) => {
            const installed = plan.byId[id]?.installed === true;
            const tool = name(id);
            return (
              <li key={id} className="flex items-center justify-between gap-2 text-sm" data-testid={`locate-${id}`}>
                <span>
                  {tool} {installed && <span className="opacity-70">{t("Already available")}</span>}
                </span>
                <span className="flex gap-2">
                  {installed && (
                    <button
                      type="button"
                      className="btn btn-xs"
                      disabled={busy}
                      onClick={() => void invoke("reveal_installed_tool", { tool: id }).catch(() => setLocateError(t("Couldn’t show the tool in its folder.")))}
                    >
                      {t("Show in folder")}
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn btn-xs"
                    disabled={busy}
                    aria-label={locating !== id && !installed ? t("Locate {tool}…", { tool }) : undefined}
                    onClick={() => void locate(id)}
                  >
                    {locating === id ? t("Testing…") : installed ? t("Change location…") : t("Locate…")}
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
        {locateError && (
          <p className="text-sm text-error" role="alert" data-testid="locate-error">
            {locateError}
          </p>
        )}
        <button type="button" className="btn btn-sm self-end" disabled={locating !== null} onClick={() => setStep("choices")}>
          {t("Done")}
        </button>
      </div>
    );
  } else if (step === "progress") {
    const failureView = !installing && !loading && (failures.length > 0 || !!actionError || !!error || (finished !== null && !allSet));
    const allCancelled = failures.length > 0 && failures.every((f) => f.error === "cancelled");
    const percent = overview?.install?.overallPercent ?? 0;
    const ready = TOOL_IDS.filter((id) => progress[id]?.phase === "done");
    const current = overview?.install?.current ?? Object.values(progress).find((p) => ACTIVE_PHASES.has(p.phase)) ?? null;
    const phaseText = () => {
      switch (current?.phase) {
        case "downloading":
          return t("Downloading {tool}…", { tool: label(current.tool).program });
        case "verifying":
          return t("Checking the download…");
        case "installing":
          return t("Installing…");
        case "checking":
          return t("Testing…");
        default:
          return t("Finishing…");
      }
    };
    content = (
      <div className="flex flex-1 flex-col gap-3">
        <h1 className="text-lg font-semibold" data-testid="progress-heading">
          {failureView ? (allCancelled ? t("Installation cancelled") : t("Setup couldn’t finish")) : t("Getting things ready")}
        </h1>
        {failureView ? (
          <p className="text-sm">{t("Try again, or use the manual installation steps for your computer.")}</p>
        ) : (
          <>
            <p className="text-sm">{t("More formats are on the way…")}</p>
            <progress className="progress progress-primary w-full" aria-label={t("Getting things ready")} value={percent} max={100} />
            <ul className="text-sm" data-testid="ready-tools">
              {ready.map((id) => (
                <li key={id}>✓ {t(TOOL_TEXTS[id].ready)}</li>
              ))}
            </ul>
          </>
        )}
        <div className="flex flex-wrap gap-2">
          {installing ? (
            <button type="button" className="btn btn-sm" onClick={() => void cancelInstall()} data-testid="progress-cancel">
              {t("Cancel")}
            </button>
          ) : (
            failureView && (
              <>
                <button
                  type="button"
                  className="btn btn-sm"
                  onClick={() => {
                    setActionError("");
                    setStep("choices");
                  }}
                >
                  {t("Back to choices")}
                </button>
                {plan.missing.length > 0 && (
                  <button
                    type="button"
                    className="btn btn-sm"
                    onClick={() => {
                      const failed = failures.map((f) => f.tool);
                      setManualTools(failed.length ? failed : null);
                      setStep("manual");
                    }}
                  >
                    {t("Install manually…")}
                  </button>
                )}
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  onClick={() => (error ? void refreshForced() : plan.queued.length > 0 && plan.blocked.length === 0 ? primary() : undefined)}
                >
                  {t("Try again")}
                </button>
              </>
            )
          )}
        </div>
        {!allCancelled && (
          <details open={detailsOpen} onToggle={(e) => setDetailsOpen((e.target as HTMLDetailsElement).open)}>
            <summary className="cursor-pointer text-sm">{t("Installation details")}</summary>
            {failureView ? (
              <ul className="py-2 text-sm" data-testid="failure-list">
                {failures.map((f) => (
                  <li key={f.tool}>
                    <strong>{label(f.tool).program}</strong>: {f.error}
                  </li>
                ))}
                {(actionError || error) && <li className="text-error">{actionError || error}</li>}
              </ul>
            ) : (
              <p className="py-2 text-sm">{phaseText()}</p>
            )}
          </details>
        )}
      </div>
    );
  } else {
    content = <WindowSizeStep onDone={(closeApp) => onComplete(closeApp)} />;
  }

  const sheetElement = (
    <div
      ref={sheet}
      role={standalone ? "region" : "dialog"}
      aria-modal={standalone ? undefined : true}
      aria-label={t("Tool setup")}
      tabIndex={-1}
      data-sheet
      data-step={step}
      className={`relative flex flex-col gap-3 bg-base-100 p-5 text-base-content outline-none ${standalone ? "min-h-screen" : "modal-box max-h-[90vh] overflow-auto"}`}
      onKeyDown={onKeyDown}
    >
      {!standalone && step !== "progress" && <CloseButton className="absolute right-3 top-3" onClick={onClose} />}
      {content}
    </div>
  );
  return standalone ? sheetElement : <div className="modal modal-open">{sheetElement}</div>;
}
