// @vitest-environment node
import { describe, expect, it } from "vitest";
import { stripCssLoads } from "./cssUrls";

describe("stripCssLoads", () => {
  it.each([
    ["a plain url", "p{background:url(http://127.0.0.1/a.png)}", "p{background:none}"],
    ["a quoted url with a parenthesis", 'p{background:URL("http://x/a).png") red}', "p{background:none red}"],
    ["an escaped function name", "p{background:u\\72l(http://x/a.png)}", "p{background:none}"],
    ["an escaped letter", "p{background:\\75 rl(http://x/a.png)}", "p{background:none}"],
    ["image-set without url", 'p{background-image:-webkit-image-set("http://x/a.png" 1x)}', "p{background-image:none}"],
    ["a font source", '@font-face{font-family:a;src:url(//x/f.woff) format("woff")}', '@font-face{font-family:a;src:none format("woff")}'],
    ["strings and other functions kept", 'p::before{content:"url(x)";color:rgb(1,2,3)}', 'p::before{content:"url(x)";color:rgb(1,2,3)}'],
    ["a comment hiding nothing", "p{/* url(x) */color:red}", "p{color:red}"],
  ])("%s", (_, css, expected) => {
    expect(stripCssLoads(css)).toBe(expected);
  });

  it.each([
    ['@import "http://x/a.css"; p{color:red}', " p{color:red}"],
    ["@IMPORT url(http://x/a.css) screen;p{}", "p{}"],
    ["@\\69mport 'x.css';p{}", "p{}"],
    ["@media print{p{color:red}}", "@media print{p{color:red}}"],
  ])("removes @import rules from style sheets: %s", (css, expected) => {
    expect(stripCssLoads(css, { rules: true })).toBe(expected);
  });
});
