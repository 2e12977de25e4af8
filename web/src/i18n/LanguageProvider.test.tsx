import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CloseButton } from "../components/CloseButton";
import { MemoryStoreFile } from "../preferences/testStore";
import { LanguageProvider, useLanguage } from "./LanguageProvider";
import { LanguageSelector } from "./LanguageSelector";
import type { LanguageEnvironment } from "./languageController";

function environment(store: MemoryStoreFile, system?: string): LanguageEnvironment {
  return { openStore: store.opener(), browserLanguages: () => ["en-US"], systemLocale: async () => system };
}

afterEach(() => document.documentElement.removeAttribute("lang"));

describe("LanguageProvider", () => {
  it("shows a German interface from the system locale and marks the document", async () => {
    render(
      <LanguageProvider environment={environment(new MemoryStoreFile(), "de_DE.UTF-8")}>
        <CloseButton />
      </LanguageProvider>,
    );
    const button = await screen.findByRole("button", { name: "Schließen" });
    expect(button.getAttribute("title")).toBe("Schließen");
    expect(document.documentElement.lang).toBe("de");
    expect(button.closest("section")?.dataset.converterLanguage).toBe("de");
  });

  it("follows another window's choice, and an embedded provider leaves the document alone", async () => {
    const store = new MemoryStoreFile({ preference: "fr" });
    render(
      <LanguageProvider embedded environment={environment(store)}>
        <CloseButton />
      </LanguageProvider>,
    );
    await screen.findByRole("button", { name: "Fermer" });
    act(() => store.changeFromElsewhere("preference", "ja"));
    expect(screen.getByRole("button", { name: "閉じる" })).toBeTruthy();
    expect(document.documentElement.hasAttribute("lang")).toBe(false);
  });

  it("shows only the dialog's selector while one is mounted", async () => {
    render(
      <LanguageProvider environment={environment(new MemoryStoreFile())}>
        <LanguageSelector />
        <LanguageSelector inDialog bordered />
      </LanguageProvider>,
    );
    const selects = await screen.findAllByRole("combobox", { name: "Language" });
    expect(selects).toHaveLength(1);
    expect(selects[0].className).toContain("select-bordered");
    expect([...selects[0].querySelectorAll("option")].map((o) => o.value)).toEqual([
      "system", "en", "de", "es", "pt-BR", "fr", "it", "ja", "ko", "zh-Hant", "zh-Hans",
    ]);
  });

  it("refuses to work outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Lonely = () => <p>{useLanguage().t("Close")}</p>;
    expect(() => render(<Lonely />)).toThrow("Converter UI requires LanguageProvider");
    vi.restoreAllMocks();
  });
});
