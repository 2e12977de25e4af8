import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CATEGORY_OPTIONS } from "../conversion/optionTables";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { ConversionSettingControl, type SettingValue } from "./ConversionSettingControl";
import { InlineSettingNumber } from "./InlineSettingNumber";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
afterEach(cleanup);
const wrap = (ui: React.ReactNode) => render(<LanguageProvider environment={environment}>{ui}</LanguageProvider>);

describe("InlineSettingNumber", () => {
  const setup = () => {
    const onCommit = vi.fn();
    const onClear = vi.fn();
    wrap(<InlineSettingNumber settingKey="ac" description="Audio channels" value="2" min={0} max={8} onCommit={onCommit} onClear={onClear} />);
    return { field: screen.getByLabelText("Audio channels value") as HTMLInputElement, onCommit, onClear };
  };
  const type = (field: HTMLInputElement, text: string) => {
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: text } });
  };

  it("commits a clamped number on leaving, discards an invalid draft, clears on blank", () => {
    const { field, onCommit, onClear } = setup();
    type(field, "abc");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.blur(field);
    expect(field.value).toBe("2");
    type(field, "-5");
    fireEvent.blur(field);
    type(field, " ");
    fireEvent.blur(field);
    expect(onCommit.mock.calls).toEqual([[0]]);
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it("Escape throws the draft away", () => {
    const { field, onCommit } = setup();
    type(field, "6");
    fireEvent.keyDown(field, { key: "Escape" });
    fireEvent.blur(field);
    expect(onCommit).not.toHaveBeenCalled();
    expect(field.value).toBe("2");
  });
});

describe("ConversionSettingControl", () => {
  function Harness({ keyName, onValue }: { keyName: string; onValue: (v: SettingValue, custom: string) => void }) {
    const definition = CATEGORY_OPTIONS.audio.find((o) => o.key === keyName)!;
    const [value, setValue] = useState<SettingValue>("");
    const [custom, setCustom] = useState("");
    return (
      <ConversionSettingControl
        definition={definition}
        value={value}
        customValue={custom}
        onChange={(v) => (setValue(v), onValue(v, custom))}
        onCustomChange={(c) => (setCustom(c), onValue(value, c))}
      />
    );
  }

  it("a drop-down offers automatic, its choices and a custom value", () => {
    const onValue = vi.fn();
    wrap(<Harness keyName="ar" onValue={onValue} />);
    const select = screen.getByLabelText("Audio sampling rate (Hz)") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Auto", "22050", "44100", "48000", "96000", "Custom"]);
    fireEvent.change(select, { target: { value: "Custom" } });
    fireEvent.change(screen.getByLabelText("Audio sampling rate (Hz) custom value"), { target: { value: "32000" } });
    expect(onValue.mock.calls.at(-1)).toEqual(["Custom", "32000"]);
  });

  it("a slider and its typed number report the same setting", () => {
    const onValue = vi.fn();
    wrap(<Harness keyName="b:a" onValue={onValue} />);
    const slider = screen.getByLabelText("Audio bitrate (kbps) slider") as HTMLInputElement;
    expect(slider.value).toBe("128");
    fireEvent.change(slider, { target: { value: "96" } });
    const number = screen.getByLabelText("Audio bitrate (kbps) value") as HTMLInputElement;
    expect(number.value).toBe("96");
    fireEvent.focus(number);
    fireEvent.change(number, { target: { value: "1000" } });
    fireEvent.blur(number);
    expect(onValue.mock.calls.map((c) => c[0])).toEqual(["96", "512"]);
  });
});
