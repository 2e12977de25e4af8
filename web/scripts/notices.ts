// The third-party notices of the About dialog, made from this build's own
// inputs: the page's dependencies (web/package.json, with each package's
// declared licence and licence file) and the native libraries the
// executable links (the pkg-config modules and packages of CMakeLists.txt).
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

export interface PageNotice {
  name: string;
  version: string;
  license: string;
  text: string; // the package's licence file, "" when it ships none
}

export interface NativeNotice {
  name: string; // pkg-config module or CMake package
  version: string; // "" when pkg-config does not know it
}

const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt))?$/i;

export function pageNotices(webRoot: string): PageNotice[] {
  const manifest = JSON.parse(readFileSync(join(webRoot, "package.json"), "utf8")) as { dependencies?: Record<string, string> };
  return Object.keys(manifest.dependencies ?? {})
    .sort()
    .map((name) => {
      const folder = join(webRoot, "node_modules", name);
      const own = JSON.parse(readFileSync(join(folder, "package.json"), "utf8")) as { version?: string; license?: string };
      const file = readdirSync(folder).find((entry) => LICENSE_FILE.test(entry));
      return { name, version: own.version ?? "", license: own.license ?? "", text: file ? readFileSync(join(folder, file), "utf8") : "" };
    });
}

/** The modules of every pkg_check_modules() and the packages of find_package(), in file order. */
export function linkedLibraries(cmakeText: string): string[] {
  const names: string[] = [];
  for (const match of cmakeText.matchAll(/^\s*pkg_check_modules\(([^)]*)\)/gm)) {
    const words = match[1]!.trim().split(/\s+/).slice(1);
    names.push(...words.filter((word) => !/^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$/.test(word)));
  }
  for (const match of cmakeText.matchAll(/^\s*find_package\((\w+)/gm)) {
    if (!["PkgConfig", "Threads", "GTest", "benchmark"].includes(match[1]!)) names.push(match[1]!);
  }
  return [...new Set(names)];
}

function moduleVersion(name: string): string {
  // CMake package names are pkg-config module names in lower case where they differ (OpenSSL).
  for (const module of [name, name.toLowerCase()]) {
    try {
      return execFileSync("pkg-config", ["--modversion", module], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    } catch {
      // try the next spelling
    }
  }
  return "";
}

export function nativeNotices(cmakeFile: string): NativeNotice[] {
  if (!existsSync(cmakeFile)) return [];
  return linkedLibraries(readFileSync(cmakeFile, "utf8")).map((name) => ({ name, version: moduleVersion(name) }));
}

const ID = "virtual:morvane-notices";

/** `import("virtual:morvane-notices")` gives {pageNotices, nativeNotices}; loaded only when About is opened. */
export function noticesPlugin(webRoot: string): Plugin {
  return {
    name: "morvane-notices",
    resolveId: (id) => (id === ID ? `\0${ID}` : null),
    load(id) {
      if (id !== `\0${ID}`) return null;
      const data = { pageNotices: pageNotices(webRoot), nativeNotices: nativeNotices(join(webRoot, "..", "CMakeLists.txt")) };
      const version = (JSON.parse(readFileSync(join(webRoot, "package.json"), "utf8")) as { version?: string }).version ?? "";
      return `export const appVersion = ${JSON.stringify(version)};\nexport const pageNotices = ${JSON.stringify(data.pageNotices)};\nexport const nativeNotices = ${JSON.stringify(data.nativeNotices)};\n`;
    },
  };
}
