// Takes every way of loading a resource out of CSS text: @import rules and
// url(), image-set() and the like, also when their names are written with
// CSS escapes ("u\72l(" is still url().

// Functions that load what they name.
const LOADING = new Set(["url", "src", "image-set", "-webkit-image-set", "cross-fade", "-webkit-cross-fade", "image", "element", "-moz-element"]);

const HEX = /[0-9a-f]/i;

/** An identifier's text with its escapes resolved, read from `at`; answers the text and where it ends. */
function readIdent(css: string, at: number): { name: string; end: number } {
  let name = "";
  let i = at;
  while (i < css.length) {
    const c = css[i]!;
    if (c === "\\" && i + 1 < css.length && css[i + 1] !== "\n") {
      let j = i + 1;
      let hex = "";
      while (j < css.length && hex.length < 6 && HEX.test(css[j]!)) hex += css[j++]!;
      if (hex) {
        if (/\s/.test(css[j] ?? "")) j++;
        name += String.fromCodePoint(Math.min(parseInt(hex, 16) || 0xfffd, 0x10ffff));
      } else {
        name += css[j]!;
        j++;
      }
      i = j;
    } else if (/[-\w]/.test(c) || c.charCodeAt(0) > 0x7f) {
      name += c;
      i++;
    } else break;
  }
  return { name, end: i };
}

/** The index after a balanced group starting after "(", skipping strings and escapes. */
function skipGroup(css: string, at: number): number {
  let depth = 1;
  let i = at;
  while (i < css.length && depth > 0) {
    const c = css[i]!;
    if (c === "\\") i += 2;
    else if (c === '"' || c === "'") {
      i++;
      while (i < css.length && css[i] !== c && css[i] !== "\n") i += css[i] === "\\" ? 2 : 1;
      i++;
    } else {
      if (c === "(") depth++;
      else if (c === ")") depth--;
      i++;
    }
  }
  return i;
}

/** The index after an at-rule's prelude and its ";" (or its block). */
function skipRule(css: string, at: number): number {
  let i = at;
  while (i < css.length) {
    const c = css[i]!;
    if (c === ";") return i + 1;
    if (c === "(") i = skipGroup(css, i + 1);
    else if (c === "{") return skipBlock(css, i + 1);
    else if (c === '"' || c === "'") i = skipString(css, i);
    else i += c === "\\" ? 2 : 1;
  }
  return i;
}

function skipBlock(css: string, at: number): number {
  let depth = 1;
  let i = at;
  while (i < css.length && depth > 0) {
    const c = css[i]!;
    if (c === '"' || c === "'") i = skipString(css, i);
    else {
      if (c === "{") depth++;
      else if (c === "}") depth--;
      i += c === "\\" ? 2 : 1;
    }
  }
  return i;
}

function skipString(css: string, at: number): number {
  const quote = css[at]!;
  let i = at + 1;
  while (i < css.length && css[i] !== quote && css[i] !== "\n") i += css[i] === "\\" ? 2 : 1;
  return i + 1;
}

/** CSS text without loading functions; with `rules`, also without @import rules. */
export function stripCssLoads(css: string, { rules = false } = {}): string {
  let out = "";
  let i = 0;
  while (i < css.length) {
    const c = css[i]!;
    if (c === '"' || c === "'") {
      const end = skipString(css, i);
      out += css.slice(i, end);
      i = end;
      continue;
    }
    if (c === "/" && css[i + 1] === "*") {
      const end = css.indexOf("*/", i + 2);
      i = end < 0 ? css.length : end + 2;
      continue;
    }
    if (rules && c === "@") {
      const { name, end } = readIdent(css, i + 1);
      if (name.toLowerCase() === "import") {
        i = skipRule(css, end);
        continue;
      }
      out += css.slice(i, end);
      i = end;
      continue;
    }
    if (/[-\w\\]/.test(c) || c.charCodeAt(0) > 0x7f) {
      const { name, end } = readIdent(css, i);
      if (end === i) {
        out += c;
        i++;
        continue;
      }
      if (css[end] === "(" && LOADING.has(name.toLowerCase())) {
        i = skipGroup(css, end + 1);
        out += "none";
        continue;
      }
      out += css.slice(i, end);
      i = end;
      continue;
    }
    out += c;
    i++;
  }
  return out;
}
