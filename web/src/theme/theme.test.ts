import { describe, expect, it } from "vitest";
import { effectiveTheme, nextTheme, readStoredTheme } from "./theme";

describe("the theme", () => {
  it("cycles light, dark, system and back", () => {
    const seen = ["light" as const];
    for (let i = 0; i < 3; i++) seen.push(nextTheme(seen[i]) as never);
    expect(seen).toEqual(["light", "dark", "system", "light"]);
  });

  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("%s with a dark desktop %s shows %s", (theme, dark, shown) => {
    expect(effectiveTheme(theme, dark)).toBe(shown);
  });

  it("reads an empty, unknown or unreadable stored theme as system", () => {
    expect(readStoredTheme({ getItem: () => "dark" })).toBe("dark");
    expect(readStoredTheme({ getItem: () => "" })).toBe("system");
    expect(readStoredTheme({ getItem: () => "sepia" })).toBe("system");
    expect(readStoredTheme({ getItem: () => { throw new Error("denied"); } })).toBe("system");
    expect(readStoredTheme(undefined)).toBe("system");
  });
});
