// PDFs for the end-to-end tests and benchmarks, written by Ghostscript from
// PostScript pages of 612x792 points.
import { execFileSync, spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";

/** `embedFonts: false` leaves the standard fonts out of the file, for the reader's own copies. */
export function writePdf(path, pages, { embedFonts = true } = {}) {
  const ps = pages.map((body) => `${body}\nshowpage`).join("\n");
  const source = `${path}.ps`;
  writeFileSync(source, `%!PS\n${ps}\n`);
  try {
    execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", ...(embedFonts ? [] : ["-dEmbedAllFonts=false"]), "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA", `-sOutputFile=${path}`, source]);
  } finally {
    spawnSync("rm", ["-f", source]);
  }
}

/** A page with a heading, a line of text, two filled boxes and a stroked line. */
export const drawnPage = (title, words) => `
/Helvetica-Bold findfont 28 scalefont setfont 72 700 moveto (${title}) show
/Helvetica findfont 14 scalefont setfont 72 660 moveto (${words}) show
0.9 0.1 0.1 setrgbcolor 72 400 200 150 rectfill
0.1 0.3 0.9 setrgbcolor 320 300 180 220 rectfill
0 0 0 setrgbcolor 4 setlinewidth 72 200 moveto 540 250 lineto stroke`;
