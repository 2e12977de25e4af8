import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";
import { textKey } from "../i18n/translate";
import type { ShellMenu } from "./build";
import { ensureShellMenu, prepareShellMenu } from "./commands";
import {
  DEFAULT_MENU_VISIBILITY,
  isShellMenuShown,
  normalizeMenuVisibility,
  RIGHT_CLICK_NOTIFICATIONS_KEY,
  RIGHT_CLICK_VISIBILITY_KEY,
  rightClickPreferenceValue,
  settingsStore,
  type MenuActions,
} from "./preferences";
import { useShellMenuLabels } from "./useShellMenuLabels";
import "./rightClickMenu.css";

const ACTIONS = ["convert", "compress", "trim", "crop"] as const;
const UPDATE_FAILED = "Couldn’t update the right-click menu. Please try again.";

/** The first four formats of the convert sub-menu for an MP4, upper-cased. */
export function previewFormats(menu: ShellMenu | null): string[] {
  if (!menu) return [];
  const list = [...(menu.popular.mp4 ?? []), ...(menu.targets.mp4 ?? []).map(([target]) => target)];
  return [...new Set(list)].slice(0, 4).map((format) => format.toUpperCase());
}

export function RightClickMenuSettings({ title = textKey("Right-click menu"), menuSwitch = true }: { title?: string; menuSwitch?: boolean }) {
  const { t } = useLanguage();
  const labels = useShellMenuLabels();
  const labelsRef = useRef(labels);
  labelsRef.current = labels;
  const [visibility, setVisibility] = useState<MenuActions>({ ...DEFAULT_MENU_VISIBILITY });
  const [shown, setShown] = useState(true);
  const [offerSwitch, setOfferSwitch] = useState(menuSwitch);
  const [notifications, setNotifications] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [preview, setPreview] = useState<ShellMenu | null>(null);
  const [hovered, setHovered] = useState(false);

  useEffect(() => {
    let alive = true;
    const store = settingsStore();
    const applyVisibility = (stored: unknown) => {
      setVisibility(normalizeMenuVisibility(stored));
      setShown(isShellMenuShown(stored));
    };
    Promise.all([store.get(RIGHT_CLICK_VISIBILITY_KEY), store.get(RIGHT_CLICK_NOTIFICATIONS_KEY)]).then(
      ([stored, notify]) => {
        if (!alive) return;
        applyVisibility(stored);
        setNotifications(rightClickPreferenceValue(RIGHT_CLICK_NOTIFICATIONS_KEY, notify));
        setLoaded(true);
      },
      () => alive && setError(t("Couldn’t load menu preferences.")),
    );
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (alive ? stops.push(stop) : stop());
    void store.onKeyChange(RIGHT_CLICK_VISIBILITY_KEY, (value) => alive && applyVisibility(value)).then(keep, () => {});
    void store
      .onKeyChange(RIGHT_CLICK_NOTIFICATIONS_KEY, (value) => alive && setNotifications(rightClickPreferenceValue(RIGHT_CLICK_NOTIFICATIONS_KEY, value)))
      .then(keep, () => {});
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, [t]);

  useEffect(() => {
    let alive = true;
    prepareShellMenu(labels, true).then((menu) => alive && setPreview(menu), () => {});
    return () => {
      alive = false;
    };
  }, [labels]);

  useEffect(() => {
    if (!shown) setOfferSwitch(true);
  }, [shown]);

  const changeVisibility = async (key: keyof MenuActions | "shown", value: boolean) => {
    const next = { ...visibility, shown, [key]: value };
    const stored = { convert: next.convert, compress: next.compress, trim: next.trim, crop: next.crop, shown: next.shown };
    setVisibility(normalizeMenuVisibility(stored));
    setShown(stored.shown);
    setSaving(true);
    setError("");
    try {
      const store = settingsStore();
      await store.set(RIGHT_CLICK_VISIBILITY_KEY, stored);
      await store.save();
      await ensureShellMenu(labelsRef.current);
    } catch {
      setError(t(UPDATE_FAILED));
    } finally {
      setSaving(false);
    }
  };

  const changeNotifications = async (value: boolean) => {
    const previous = notifications;
    setNotifications(value);
    setSaving(true);
    setError("");
    try {
      const store = settingsStore();
      await store.set(RIGHT_CLICK_NOTIFICATIONS_KEY, { value });
      await store.save();
      if (value) await invoke("request_notification_permission").catch((e) => console.error(e));
    } catch {
      setNotifications(previous);
      setError(t(UPDATE_FAILED));
    } finally {
      setSaving(false);
    }
  };

  const rowLabels: Record<(typeof ACTIONS)[number], string> = {
    convert: labels.convertTo,
    compress: labels.compress,
    trim: labels.trim,
    crop: labels.crop,
  };
  const rows = shown ? ACTIONS.filter((action) => visibility[action]) : [];
  const formats = useMemo(() => previewFormats(preview), [preview]);

  return (
    <section data-settings-group="right-click-menu" className="right-click-menu">
      <h3 className="right-click-heading">{t(title)}</h3>
      <div className="right-click-customiser">
        <div>
          {(offerSwitch || !shown) && (
            <label className="right-click-switch">
              <input
                type="checkbox"
                checked={shown}
                disabled={!loaded || saving}
                onChange={(e) => void changeVisibility("shown", e.target.checked)}
              />
              {t("Show Morvane in the right-click menu")}
            </label>
          )}
          <fieldset className={`right-click-options${shown ? "" : " is-off"}`} disabled={!loaded || saving || !shown}>
            <legend>{t("Show in the menu")}</legend>
            {ACTIONS.map((action) => (
              <label key={action}>
                <input type="checkbox" checked={visibility[action]} onChange={(e) => void changeVisibility(action, e.target.checked)} />
                {rowLabels[action]}
              </label>
            ))}
          </fieldset>
          <label className="right-click-notifications">
            <input
              type="checkbox"
              checked={notifications}
              disabled={!loaded || saving}
              onChange={(e) => void changeNotifications(e.target.checked)}
            />
            {t("Show conversion notifications")}
          </label>
        </div>
        <div className="right-click-preview" role="figure" aria-label={t("Right-click menu preview")}>
          <div className="finder-menu-replica" onMouseLeave={() => setHovered(false)}>
            {rows.length === 0 && <div className="finder-menu-empty">{t("No menu actions selected")}</div>}
            {rows.map((action) => (
              <div
                key={action}
                className="finder-menu-row"
                data-action={action}
                onMouseEnter={() => setHovered(action === "convert")}
              >
                <img src="/app-icon.png" alt="" />
                <span>{rowLabels[action]}</span>
                {action === "convert" && <span className="finder-menu-chevron">›</span>}
              </div>
            ))}
            {hovered && rows.includes("convert") && (
              <div className="finder-menu-submenu">
                <div className="finder-menu-formats">
                  {formats.map((format) => (
                    <div key={format} className="finder-menu-row">
                      {format}
                    </div>
                  ))}
                </div>
                <hr />
                <div className="finder-menu-row">{labels.open}</div>
              </div>
            )}
          </div>
          <p className="right-click-preview-note">{t("Preview · Available actions depend on the selected file.")}</p>
        </div>
      </div>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
